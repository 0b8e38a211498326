#include "layout/disclist.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "output/halvexview.h"
#include "support/recordinghost.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using test::TempDir;
using test::WriteText;

// Sets the file's modification time (seconds since the epoch).
void SetMtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DiscListCacheTest, ReusesTheParseWhileTheFileIsUnchanged) {
  TempDir dir;
  const std::string path = dir / "c.txt";
  WriteText(path, "1 2 3\nfoo\n4 5 6\n");
  SetMtime(path, 1000);
  DiscListCache cache;
  const auto first = cache.Get(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Size(), 2u);
  EXPECT_EQ(first->skipped.nCount, 1);
  EXPECT_EQ(cache.Get(path), first);  // unchanged: the same parse

  // Same size, new content and time: parsed again.
  WriteText(path, "7 8 9\nbar\n1 1 1\n");
  SetMtime(path, 2000);
  const auto second = cache.Get(path);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->x[0], 7.0f);

  // Same time, other size: parsed again.
  WriteText(path, "7 8 9\n");
  SetMtime(path, 2000);
  const auto third = cache.Get(path);
  EXPECT_EQ(third->Size(), 1u);

  std::filesystem::remove(path);
  EXPECT_EQ(cache.Get(path), nullptr);
}

TEST(DiscListCacheTest, PreviewShowsAChangeAndAVanishedFile) {
  TempDir dir;
  test::RecordingHost host;
  CHalvexView view(host);
  view.settings.dScale = 1;
  view.sCircleListPath = dir / "c.txt";
  view.bCircleListChosen = view.bSettingsChosen = true;
  CSurface s;
  ASSERT_TRUE(s.Create(50, 50));
  WriteText(dir / "c.txt", "10 10 3\n");
  SetMtime(dir / "c.txt", 1000);
  CDC dc(&s);
  ASSERT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 1);
  EXPECT_EQ(s.GetPixel(10, 39), RGB(255, 255, 255));
  WriteText(dir / "c.txt", "30 30 3\n");
  SetMtime(dir / "c.txt", 1001);
  ASSERT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 1);
  EXPECT_EQ(s.GetPixel(10, 39), RGB(0, 0, 0));
  EXPECT_EQ(s.GetPixel(30, 19), RGB(255, 255, 255));
  std::filesystem::remove(dir / "c.txt");
  EXPECT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 0);
  EXPECT_EQ(host.messages, std::vector<std::string>{"TXT file in use"});
}

}  // namespace
}  // namespace halvex
