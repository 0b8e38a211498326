// SIGINT and SIGTERM stop a run at its next tile row, with status 130.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "cli/tilescommand.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

class SignalTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ForgetStopSignal(); }
  void TearDown() override { ForgetStopSignal(); }

  int Run(const std::string& out) {
    std::string a0 = "halvex-tiles", a1 = "--quiet", a2 = dir / "c.txt", a3 = dir / "s.txt", a4 = out;
    std::vector<char*> argv = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
    return RunTilesCommand(static_cast<int>(argv.size()), argv.data());
  }

  test::TempDir dir;
};

TEST_P(SignalTest, StopsAtTheFirstTileRowWithStatus130) {
  test::WriteText(dir / "c.txt", "10 10 5\n");
  test::WriteText(dir / "s.txt", "100 100 1 1 0 0\n10 1 2 2\n");
  InstallStopSignals();
  std::raise(GetParam());  // arrives before the run: the first question sees it
  EXPECT_EQ(Run(dir / "o.bmp"), 130);
  EXPECT_TRUE(test::FilesIn(dir / "o").empty());
}

TEST_P(SignalTest, ARunWithoutASignalCompletes) {
  // The flag of an earlier case must not stop this one.
  test::WriteText(dir / "c.txt", "10 10 5\n");
  test::WriteText(dir / "s.txt", "100 100 1 1 0 0\n10 1 2 2\n");
  EXPECT_EQ(Run(dir / "o.bmp"), 0);
  EXPECT_FALSE(test::FilesIn(dir / "o").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
}  // namespace halvex
