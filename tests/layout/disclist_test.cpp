#include "layout/disclist.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <filesystem>

#include "platform/textfile.h"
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

// The list parsed in place against line-by-line reading and scanning.
TEST(DiscListTest, ParsesEveryLineAsTheLineReaderAndScannerDo) {
  TempDir dir;
  std::string text = "1 2 3\r\n4 5 6\n\n+7 8 9\nfoo\n1e 2 3\n0x10 1 2\n";
  text += std::string("5 6") + '\0' + " 7\n";           // a NUL ends the line for the scanner
  text += "8 9 " + std::string(400000, '1') + "\n";     // longer than the read buffer
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + ".25 -" + std::to_string(i % 977) + " 1.5e-1\n";
  text += "1 2\r3\n4 5 6\r7 8 9\r\n9 8 7";               // lone CRs end lines; last line without LF
  WriteText(dir / "c.txt", text);

  DiscList list;
  ASSERT_FALSE(ReadDiscList(dir / "c.txt", list));
  CStdioFile file;
  ASSERT_TRUE(file.Open(dir / "c.txt"));
  std::string line;
  long long number = 0;
  std::size_t k = 0;
  SkippedLines skipped;
  while (file.ReadString(line)) {
    ++number;
    float x = 0, y = 0, r = 0;
    // Numbers that are not finite (the long line's 1111... overflows a
    // float) give no disc either.
    if (std::sscanf(line.c_str(), "%f %f %f", &x, &y, &r) != 3 || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(r)) {
      skipped.Add(number);
      continue;
    }
    ASSERT_LT(k, list.Size());
    EXPECT_EQ(list.x[k], x) << "line " << number;
    EXPECT_EQ(list.y[k], y) << "line " << number;
    EXPECT_EQ(list.r[k], r) << "line " << number;
    ++k;
  }
  EXPECT_EQ(k, list.Size());
  EXPECT_EQ(list.skipped.nCount, skipped.nCount);
  EXPECT_EQ(list.skipped.firstLines, skipped.firstLines);
}

// A file parsed on two threads gives the list one thread gives: the same
// discs in order, the skipped lines numbered across the split, the same
// digest; wherever the split falls among line ends of every kind.
TEST(DiscListTest, ReadErrorRefusesTheList) {
  DiscList list;
  const Error e = ReadDiscList("/proc/self/mem", list);
  EXPECT_EQ(e.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(e.nErrno, EIO);
  EXPECT_EQ(list.Size(), 0u);
}

TEST(DiscListTest, TwoThreadsGiveTheListOfOne) {
  TempDir dir;
  for (int pad = 0; pad < 48; ++pad) {
    std::string text(static_cast<std::size_t>(pad % 7), ' ');
    text += "skip me\n";
    for (int i = 0; i < 400 + pad; ++i) {
      text += std::to_string(i) + ".5 " + std::to_string(-i) + " 0.25";
      text += i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n";
      if (i % 97 == pad % 97) text += "x y\n";
      if (i % 131 == 0) text += "\n\r\n";
    }
    text += "1 2 3";  // the last line without an end
    WriteText(dir / "c.txt", text);
    ParseLimits one, two;
    two.nThreads = 2;
    two.nSplitBytes = 1;
    DiscList a, b;
    ASSERT_FALSE(ReadDiscList(dir / "c.txt", a, one));
    ASSERT_FALSE(ReadDiscList(dir / "c.txt", b, two));
    EXPECT_EQ(b.x, a.x) << "pad " << pad;
    EXPECT_EQ(b.y, a.y) << "pad " << pad;
    EXPECT_EQ(b.r, a.r) << "pad " << pad;
    EXPECT_EQ(b.skipped.nCount, a.skipped.nCount) << "pad " << pad;
    EXPECT_EQ(b.skipped.firstLines, a.skipped.firstLines) << "pad " << pad;
    EXPECT_EQ(b.nBytes, static_cast<long long>(text.size()));
    EXPECT_EQ(b.sha256, a.sha256);
    ASSERT_GT(a.skipped.nCount, 4);
  }
}

// The discs of both parts count against one limit.
TEST(DiscListTest, TwoThreadsShareTheDiscLimit) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "1 2 3\n";
  WriteText(dir / "c.txt", text);
  for (const std::size_t max : {std::size_t{150000}, std::size_t{199999}, std::size_t{200000}}) {
    ParseLimits limits;
    limits.nThreads = 2;
    limits.nSplitBytes = 1;
    limits.nMaxDiscs = max;
    DiscList list;
    const Error e = ReadDiscList(dir / "c.txt", list, limits);
    if (max < 200000) {
      EXPECT_EQ(e.code, ErrorCode::CircleListTooLarge) << max;
      EXPECT_EQ(list.Size(), 0u);
    } else {
      EXPECT_FALSE(e);
      EXPECT_EQ(list.Size(), 200000u);
    }
  }
}

TEST(DiscListCacheTest, ReusesTheParseWhileTheFileIsUnchanged) {
  TempDir dir;
  const std::string path = dir / "c.txt";
  WriteText(path, "1 2 3\nfoo\n4 5 6\n");
  SetMtime(path, 1000);
  DiscListCache cache;
  auto get = [&] {
    std::shared_ptr<const DiscList> list;
    EXPECT_FALSE(cache.Get(path, list));
    return list;
  };
  const auto first = get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Size(), 2u);
  EXPECT_EQ(first->skipped.nCount, 1);
  EXPECT_EQ(get(), first);  // unchanged: the same parse

  // Same size, new content and time: parsed again.
  WriteText(path, "7 8 9\nbar\n1 1 1\n");
  SetMtime(path, 2000);
  const auto second = get();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->x[0], 7.0f);

  // Same time, other size: parsed again.
  WriteText(path, "7 8 9\n");
  SetMtime(path, 2000);
  EXPECT_EQ(get()->Size(), 1u);

  // Gone: the error says so, and nothing is handed out.
  std::filesystem::remove(path);
  std::shared_ptr<const DiscList> list;
  const Error e = cache.Get(path, list);
  EXPECT_EQ(e.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(e.nErrno, ENOENT);
  EXPECT_EQ(list, nullptr);
}

// The parse asks whether to stop every 64 MiB it reads, and whoever answers
// may ask the cache again on the same thread (the desktop paints its preview
// while it pumps its messages there): no deadlock, and both get their list.
TEST(DiscListCacheTest, MayBeAskedAgainFromWithinTheParse) {
  TempDir dir;
  const std::string large = dir / "large.txt";
  const std::string small = dir / "small.txt";
  ASSERT_TRUE(test::WriteNulsThen(large, 68LL << 20, "\n0 0 1\n"));
  WriteText(small, "1 2 3\n4 5 6\n");
  DiscListCache cache;
  int asked = 0;
  std::shared_ptr<const DiscList> inner, again;
  ParseLimits limits;
  limits.shouldStop = [&] {
    if (++asked == 1) {
      EXPECT_FALSE(cache.Get(small, inner));
      EXPECT_FALSE(cache.Get(small, again));
    }
    return false;
  };
  std::shared_ptr<const DiscList> outer;
  ASSERT_FALSE(cache.Get(large, outer, limits));
  EXPECT_GE(asked, 1);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->Size(), 1u);
  EXPECT_EQ(outer->skipped.nTooLong, 1);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Size(), 2u);
  EXPECT_EQ(again, inner);  // kept while the outer parse went on
  // The parse that ended last is the one kept.
  std::shared_ptr<const DiscList> later;
  ASSERT_FALSE(cache.Get(large, later));
  EXPECT_EQ(later, outer);
}

}  // namespace
}  // namespace halvex
