// SIGINT and SIGTERM stop a run at its next tile row, with status 130.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/consolehost.h"
#include "cli/tilescommand.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

class SignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalTest, StopsAtTheFirstPumpWithStatus130) {
  test::TempDir dir;
  test::WriteText(dir / "c.txt", "10 10 5\n");
  test::WriteText(dir / "s.txt", "100 100 1 1 0 0\n10 1 2 2\n");
  ConsoleHost::InstallSignalHandlers();
  std::raise(GetParam());  // arrives before the run: the first pump sees it
  std::string a0 = "halvex-tiles", a1 = "--quiet", a2 = dir / "c.txt", a3 = dir / "s.txt",
              a4 = dir / "o.bmp";
  std::vector<char*> argv = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
  EXPECT_EQ(RunTilesCommand(static_cast<int>(argv.size()), argv.data()), 130);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "o"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
}  // namespace halvex
