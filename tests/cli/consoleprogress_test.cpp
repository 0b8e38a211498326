// The console's progress while render threads work: a bar on a terminal, a
// few plain lines for a log when asked, all written on the thread that runs
// the engine.
#include "cli/consoleprogress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/testfiles.h"

namespace halvex {
namespace {

std::string RunWithProgress(ProgressMode mode, int jobs) {
  test::TempDir dir;
  std::string circles;
  for (int i = 0; i < 400; ++i) circles += std::to_string(5 + (i * 37) % 390) + " " + std::to_string(5 + (i * 91) % 390) + " 3\n";
  test::WriteText(dir / "c.txt", circles);
  test::WriteText(dir / "s.txt", "400 400 1 1 0 0\n20 2 2 2\n");
  std::FILE* err = std::tmpfile();
  EXPECT_NE(err, nullptr);
  if (!err) return {};
  // No line for the time alone: the test does not depend on the machine's speed.
  ConsoleProgress progress(err, mode, 1e9);
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "o";
  job.nJobs = jobs;
  const RunReport r = RunTiles(job, progress);
  progress.Finish();
  EXPECT_EQ(r.outcome, RunReport::Outcome::Completed);
  std::string text(static_cast<std::size_t>(std::ftell(err)), '\0');
  std::rewind(err);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), err), text.size());
  std::fclose(err);
  return text;
}

TEST(ConsoleProgressTest, BarDuringAThreadedRunEndsAtTheTotal) {
  const std::string text = RunWithProgress(ProgressMode::Bar, 2);
  EXPECT_NE(text.find("400/400 tiles"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

// Lines for a log: plain English, one for each tenth of the tiles (and one
// every few seconds at most besides), never one per tile row.
TEST(ConsoleProgressTest, LinesTellEachTenthOfTheTiles) {
  const std::string text = RunWithProgress(ProgressMode::Lines, 1);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 9u) << text;
  EXPECT_LE(lines.size(), 9u) << text;
  EXPECT_EQ(lines[0].rfind("halvex-tiles: 40 of 400 tiles (10 %), ", 0), 0u) << lines[0];
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(" s, about "), std::string::npos) << line;
    EXPECT_EQ(line.find("分块"), std::string::npos) << line;
  }
}

TEST(ConsoleProgressTest, NoneSaysNothing) { EXPECT_EQ(RunWithProgress(ProgressMode::None, 2), ""); }

}  // namespace
}  // namespace halvex
