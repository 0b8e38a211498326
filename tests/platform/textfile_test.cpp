/*
 * Checks how a CStdioFile cuts text into lines and how it reports failures. The line cases write a
 * small file into a TempDir, read it back through ReadAll and compare the lines. The remaining
 * tests cover very long lines, read errors and paths that must not open.
 */
#include "platform/textfile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "support/testfiles.h"

namespace halvex {
namespace {

using halvex::test::TempDir;
using halvex::test::WriteText;

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros need a function returning void; a failed
// open is recorded and the caller carries on.
std::vector<std::string> ReadAll(const std::string& path) {
  CStdioFile f;
  EXPECT_TRUE(f.Open(path));
  std::vector<std::string> lines;
  std::string line;
  while (f.ReadString(line)) lines.push_back(line);
  return lines;
}

// The name becomes the test's suffix, so it must be unique within the suite and hold only letters
// and digits.
struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

class TextFileLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextFileLines, SplitsAsTextMode) {
  TempDir dir;
  WriteText(dir / "f.txt", GetParam().text);
  EXPECT_EQ(ReadAll(dir / "f.txt"), GetParam().lines);
}

// An end mark closes a line rather than starting another: "\n\nx\n\n" gives four lines, not five.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(
        LinesCase{"Empty", "", {}},
        LinesCase{"OneLineNoEnd", "0 0 5", {"0 0 5"}},
        LinesCase{"LineEndAfterLast", "a\nb\n", {"a", "b"}},
        LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
        LinesCase{"LoneCrEndsALine", "a\rb\n", {"a", "b"}},
        LinesCase{"CrOnlyFile", "1 2 3\r4 5 6\r\r7", {"1 2 3", "4 5 6", "", "7"}},
        LinesCase{"BlankLines", "\n\nx\n\n", {"", "", "x", ""}},
        LinesCase{"CrBeforeEof", "a\r", {"a"}}),
    [](const auto& info) { return info.param.name; });

TEST(TextFileTest, LinesOfAnyLength) {
  TempDir dir;
  const std::string longLine(3'000'000, '7');
  WriteText(dir / "f.txt", "1\n" + longLine + "\r\n2");
  const auto lines = ReadAll(dir / "f.txt");
  // Stops here on a wrong count, since the checks below index the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], longLine);
  EXPECT_EQ(lines[2], "2");
}

// /proc/self/mem opens, and its first read fails with EIO: the text ends
// there, and the reader says why, whichever way it is read.
TEST(TextFileTest, ReadErrorIsToldNotTakenForTheEnd) {
  CStdioFile byLine;
  ASSERT_TRUE(byLine.Open("/proc/self/mem"));
  std::string line;
  EXPECT_FALSE(byLine.ReadString(line));
  EXPECT_EQ(byLine.ReadErrno(), EIO);
  CStdioFile inPlace;
  ASSERT_TRUE(inPlace.Open("/proc/self/mem"));
  int lines = 0;
  inPlace.ForEachLine([&](const char*, const char*) { ++lines; }, [] {});
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(inPlace.ReadErrno(), EIO);
  TempDir dir;
  WriteText(dir / "f.txt", "1 2 3\n");
  // Reopens the object that just reported EIO, so the 0 below shows the old error does not linger.
  ASSERT_TRUE(inPlace.Open(dir / "f.txt"));
  inPlace.SkipRest();
  EXPECT_EQ(inPlace.ReadErrno(), 0);
}

TEST(TextFileTest, MissingFileOrFolderDoesNotOpen) {
  TempDir dir;
  CStdioFile f;
  EXPECT_FALSE(f.Open(dir / "missing.txt"));
  EXPECT_FALSE(f.Open(dir.Path().string()));
}

}  // namespace
}  // namespace halvex
