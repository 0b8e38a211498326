// halvex-sieve run in this process, so that a stop signal can be sent at a
// known point of its work: from its progress. A stopped run ends with 130
// and leaves its folder as it was, with no temporary file.
#include "sieve/sievecommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sieve/design.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

int RunSieve(std::vector<std::string> args, const sieve::Progress& observer) {
  args.insert(args.begin(), "halvex-sieve");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return RunSieveCommand(static_cast<int>(argv.size()), argv.data(), observer);
}

// Sends SIGTERM to this process once the work is `at` done.
sieve::Progress TerminateAt(double at, bool& sent) {
  return [at, &sent](double done) {
    if (sent || done < at) return;
    sent = true;
    std::raise(SIGTERM);
  };
}

TEST(SieveCommandTest, SigtermDuringTheWorkStopsItWithNothingWritten) {
  test::TempDir dir;
  // A list to check, written by a run that is not stopped.
  ASSERT_EQ(RunSieve({"design", "--quiet", "--wavelength", "0.6328", "--focal", "5000", "--zones", "40", dir / "c.txt",
                 dir / "s.txt"},
                {}),
            0);
  const std::set<std::string> before = test::FilesIn(dir.Path().string());
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  for (const Case& c : std::vector<Case>{
           {"design", {"design", "--quiet", "--wavelength", "0.6328", "--focal", "5000", "--zones", "200",
                       dir / "stopped.txt", dir / "stopped-settings.txt"}},
           {"design onto the earlier files", {"design", "--quiet", "--wavelength", "0.6328", "--focal", "5000",
                                              "--zones", "200", dir / "c.txt", dir / "s.txt"}},
           {"check", {"check", "--quiet", dir / "c.txt", "--wavelength", "0.6328", "--focal", "5000", "--plot",
                      dir / "p.png"}}}) {
    const std::vector<std::uint8_t> list = test::ReadBytes(dir / "c.txt");
    bool sent = false;
    EXPECT_EQ(RunSieve(c.args, TerminateAt(0.25, sent)), 130) << c.what;
    EXPECT_TRUE(sent) << c.what;
    EXPECT_EQ(test::FilesIn(dir.Path().string()), before) << c.what;
    EXPECT_EQ(test::ReadBytes(dir / "c.txt"), list) << c.what;
    ForgetStopSignal();
  }
}

// A design that fails its gap check (its pinholes placed here without regard
// to the gap) writes nothing and exits 1, telling the failure; with
// --keep-failed it writes both files, marks the summary failed with the
// least gap, and still exits 1 (the JSON's outcome failed both times).
TEST(SieveCommandTest, ADesignThatFailsItsGapCheckWritesNothingUnlessKept) {
  test::TempDir dir;
  const std::vector<std::string> design = {"design", "--quiet", "--json", "--wavelength", "0.6328", "--focal", "5000",
                                           "--zones", "40", "--min-gap", "4", dir / "c.txt", dir / "s.txt"};
  sieve::PlaceWithoutGapForTest(true);
  testing::internal::CaptureStdout();
  const int refused = RunSieve(design, {});
  const std::string refusedSummary = testing::internal::GetCapturedStdout();
  const std::set<std::string> afterRefused = test::FilesIn(dir.Path().string());
  std::vector<std::string> keep = design;
  keep.insert(keep.begin() + 1, "--keep-failed");
  testing::internal::CaptureStdout();
  const int kept = RunSieve(keep, {});
  const std::string keptSummary = testing::internal::GetCapturedStdout();
  sieve::PlaceWithoutGapForTest(false);

  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(afterRefused.empty());
  EXPECT_NE(refusedSummary.find("\"outcome\":\"failed\",\"error\":{\"code\":\"pinholes-too-close\""),
            std::string::npos) << refusedSummary;
  EXPECT_NE(refusedSummary.find("fails its gap check"), std::string::npos) << refusedSummary;
  EXPECT_EQ(kept, 1);
  EXPECT_FALSE(test::ReadBytes(dir / "c.txt").empty());
  EXPECT_FALSE(test::ReadBytes(dir / "s.txt").empty());
  // Written, and failed all the same: the envelope says so before the figures.
  EXPECT_NE(keptSummary.find("\"outcome\":\"failed\",\"error\":{\"code\":\"pinholes-too-close\""),
            std::string::npos) << keptSummary;
  EXPECT_NE(keptSummary.find("\"gap_check\":\"failed\""), std::string::npos) << keptSummary;
  EXPECT_NE(keptSummary.find("\"pinholes_too_close\":true"), std::string::npos) << keptSummary;
  EXPECT_NE(keptSummary.find("\"least_gap_um\":"), std::string::npos) << keptSummary;
}

}  // namespace
}  // namespace halvex
