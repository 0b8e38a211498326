#include "platform/fileio.h"
#include "platform/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(TileNumberTest, OnlyPositiveDecimalNamesWithoutLeadingZeros) {
  const struct {
    const char* name;
    long long number;
  } cases[] = {{"1.bmp", 1},      {"24.bmp", 24},      {"0.bmp", 0},          {"05.bmp", 0},
               {"5.bmp.bak", 0},  {"x5.bmp", 0},       {"5.BMP", 0},          {"5bmp", 0},
               {".bmp", 0},       {"halvex-run.json", 0}, {"2147483647.bmp", 2147483647},
               // A number no plan can give is no tile's: a run never removes it, verify never reads it.
               {"2147483648.bmp", 0}, {"99999999999999999999999.bmp", 0}};
  for (const auto& c : cases) EXPECT_EQ(TileNumberOf(c.name), c.number) << c.name;
}

TEST(NumberedTilesTest, ListedSortedAndRemovedByTheKeepRule) {
  TempDir dir;
  for (const char* name : {"12.bmp", "3.bmp", "7.bmp", "notes.txt", "05.bmp"}) WriteText(dir / name, "x");
  fs::create_directory(dir / "9.bmp");  // a folder is not a tile
  Folder folder;
  ASSERT_FALSE(folder.Open(dir.Path().string()));
  std::vector<long long> numbers;
  ASSERT_FALSE(folder.ListNumberedTiles(numbers));
  EXPECT_EQ(numbers, (std::vector<long long>{3, 7, 12}));
  std::vector<long long> removed;
  ASSERT_FALSE(folder.RemoveNumberedTiles([](long long n) { return n == 7; }, removed));
  EXPECT_EQ(removed, (std::vector<long long>{3, 12}));
  EXPECT_EQ(test::FilesIn(dir.Path().string()), (std::set<std::string>{"7.bmp", "9.bmp", "05.bmp", "notes.txt"}));
  Folder none;
  EXPECT_EQ(none.Open(dir / "none").code, ErrorCode::FolderUnreadable);
}

// Tiles set aside leave their names free and come back whole, or go for
// good; what a process that died left aside is cleared as its other
// temporaries are.
TEST(NumberedTilesTest, SetAsideThenPutBackOrDropped) {
  TempDir dir;
  for (const char* name : {"3.bmp", "7.bmp", "12.bmp", "notes.txt"}) WriteText(dir / name, name);
  Folder folder;
  ASSERT_FALSE(folder.Open(dir.Path().string(), Folder::Lock::Exclusive));
  std::vector<Folder::AsideTile> aside;
  ASSERT_FALSE(folder.SetAsideNumberedTiles([](long long n) { return n == 7; }, aside));
  ASSERT_FALSE(folder.SetAside("notes.txt", aside));
  ASSERT_FALSE(folder.SetAside("absent.txt", aside));
  EXPECT_EQ(aside.size(), 3u);
  std::vector<long long> numbers;
  ASSERT_FALSE(folder.ListNumberedTiles(numbers));
  EXPECT_EQ(numbers, (std::vector<long long>{7}));
  folder.PutBack(aside);
  EXPECT_EQ(test::FilesIn(dir.Path().string()), (std::set<std::string>{"3.bmp", "7.bmp", "12.bmp", "notes.txt"}));
  const std::vector<std::uint8_t> back = test::ReadBytes(dir / "12.bmp");
  EXPECT_EQ(std::string(back.begin(), back.end()), "12.bmp");
  ASSERT_FALSE(folder.SetAsideNumberedTiles([](long long n) { return n == 7; }, aside));
  std::vector<long long> removed;
  folder.DropAside(aside, removed);
  EXPECT_EQ(removed, (std::vector<long long>{3, 12}));
  EXPECT_EQ(test::FilesIn(dir.Path().string()), (std::set<std::string>{"7.bmp", "notes.txt"}));
  // Left aside by a process that is gone: a temporary like any other.
  ASSERT_FALSE(folder.SetAsideNumberedTiles([](long long) { return false; }, aside));
  EXPECT_EQ(folder.RemoveDeadTemporaries(), 1);
  EXPECT_EQ(test::FilesIn(dir.Path().string()), (std::set<std::string>{"notes.txt"}));
}

TEST(ReportFileTest, ReplacesAFileButWritesADeviceOrPipeInPlace) {
  TempDir dir;
  WriteText(dir / "r.csv", "an older, longer report");
  ASSERT_FALSE(WriteReportFile(dir / "r.csv", Bytes("new")));
  EXPECT_EQ(test::ReadBytes(dir / "r.csv").size(), 3u);

  // A link to the null device stays a link, and the device a device.
  fs::create_symlink("/dev/null", dir / "null.csv");
  ASSERT_FALSE(WriteReportFile(dir / "null.csv", Bytes("discarded")));
  EXPECT_TRUE(fs::is_symlink(dir / "null.csv"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A pipe is written into, not replaced.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::vector<std::uint8_t> read;
  std::thread reader([&] { read = test::ReadBytes(dir / "pipe"); });
  const Error e = WriteReportFile(dir / "pipe", Bytes("through the pipe"));
  reader.join();
  EXPECT_FALSE(e);
  EXPECT_EQ(std::string(read.begin(), read.end()), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

  EXPECT_EQ(WriteReportFile(dir.Path().string(), Bytes("x")).code, ErrorCode::ReportWriteFailed);
}

}  // namespace
}  // namespace halvex
