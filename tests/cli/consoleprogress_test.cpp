// The console's progress while render threads work: a bar on a terminal, a
// line per tile row otherwise, all written on the thread that runs the engine.
#include "cli/consoleprogress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
  ConsoleProgress progress(err, mode);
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

TEST(ConsoleProgressTest, LinesOnOneThreadGiveEveryTileRow) {
  const std::string text = RunWithProgress(ProgressMode::Lines, 1);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 200);  // 100 blocks of two tile rows
  EXPECT_EQ(text.rfind("X分块20 Y分块20 -- 1 of 10 , 1 of 10 ,1 of 2  \n", 0), 0u) << text.substr(0, 80);
}

}  // namespace
}  // namespace halvex
