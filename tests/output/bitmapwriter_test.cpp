/*
 * Checks the one-bit bitmap files made from a surface: their headers, row padding, bottom-up row
 * order and pixel bits, and what happens on disk for blank tiles, longer old files and missing
 * folders. The tests draw on a surface, pass it through a small wrapper that encodes and then
 * stores, and read the file back from a temporary folder. One shared helper compares a whole file
 * with its surface; the narrower tests look at single bytes and sizes whose values are worked out
 * by hand.
 */
#include "output/bitmapwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <vector>

#include "support/testfiles.h"

namespace halvex {
namespace {

using test::MonoImage;
using test::ReadBytes;
using test::TempDir;

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The top byte is widened before its shift because a byte promotes to signed int, where a value of
// 0x80 or more moved up 24 places would reach the sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// Checks the file written for a surface against the surface twice: byte by byte with the layout of the format, and through an
// independent decoder.
void ExpectFileMatches(const CSurface& s, const std::string& path) {
  const auto bytes = ReadBytes(path);
  const int w = s.Width(), h = s.Height();
  // Rows are padded to whole 32-bit words: a width of 33 gives (33 + 31) / 32 = 2 words, so 8
  // bytes.
  const std::size_t row = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  // 62 is 14 bytes of file header, 40 of info header and 8 of colour table. A mismatch returns
  // here, before the fixed offsets below are indexed, but it leaves only this helper: the calling
  // test goes on.
  ASSERT_EQ(bytes.size(), 62 + row * h);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(Le32(bytes, 2), bytes.size());
  EXPECT_EQ(Le32(bytes, 6), 0u);
  EXPECT_EQ(Le32(bytes, 10), 62u);
  EXPECT_EQ(Le32(bytes, 14), 40u);
  EXPECT_EQ(Le32(bytes, 18), static_cast<std::uint32_t>(w));
  EXPECT_EQ(Le32(bytes, 22), static_cast<std::uint32_t>(h));
  EXPECT_EQ(Le16(bytes, 26), 1u);
  EXPECT_EQ(Le16(bytes, 28), 1u);
  for (std::size_t at : {30u, 34u, 38u, 42u, 50u}) EXPECT_EQ(Le32(bytes, at), 0u) << at;
  EXPECT_EQ(Le32(bytes, 46), 2u);
  // Two entries of blue, green, red and a zero byte: index 0 is black and index 1 white, so a set
  // bit means a white pixel.
  const std::uint8_t table[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[54 + i], table[i]);
  for (int y = 0; y < h; ++y) {
    const std::size_t base = 62 + row * static_cast<std::size_t>(h - 1 - y);  // bottom-up
    for (int x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by 5.
      const bool bit = (bytes[base + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(bit, s.GetPixel(x, y) == kWhite) << x << "," << y;
    }
    for (std::size_t x = w; x < row * 8; ++x) {
      ASSERT_EQ((bytes[base + x / 8] >> (7 - x % 8)) & 1, 0) << "pad bit " << x << " row " << y;
    }
  }
  MonoImage img;
  ASSERT_TRUE(test::DecodeWithStb(path, img));
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(img.pixels[y][x], s.GetPixel(x, y) == kWhite) << x << "," << y;
}

// The writer's steps as a run takes them: encode with the blank test, then
// store a tile that holds a white pixel.
struct Writer {
  std::vector<std::uint8_t> file;
  bool bLastBlank = false;
  Error lastError;
  // Returns 1 both for a stored tile and for a blank one that was skipped, so bLastBlank is needed
  // to tell them apart; 0 means that storing failed. The error is cleared first, so a failure does
  // not linger into the next call.
  int WriteBitmapFile(const CSurface& s, const std::string& path) {
    lastError = {};
    bLastBlank = !EncodeMonoBmp(s, file);
    if (bLastBlank) return 1;
    lastError = StoreMonoBmp(file, path);
    return lastError ? 0 : 1;
  }
};

class WriterTest : public ::testing::Test {
 protected:
  Writer view;
  TempDir dir;
};

struct RowCase {
  int width;
  std::size_t rowBytes;
};
// Found by GoogleTest through the namespace of RowCase, so a failing case is shown by its width.
void PrintTo(const RowCase& c, std::ostream* os) { *os << "W=" << c.width; }

class RowLengthTest : public WriterTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowLengthTest, FileLayoutAndDecode) {
  const RowCase c = GetParam();
  EXPECT_EQ(MonoRowBytes(c.width), c.rowBytes);
  const int h = 7;
  CSurface s;
  ASSERT_TRUE(s.Create(c.width, h));
  // Seeded with the width, so each case draws the same pattern on every run.
  std::mt19937 rng(c.width);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < c.width; ++x)
      if (rng() % 3 == 0) s.SetPixel(x, y, kWhite);
  // It also guarantees one white pixel: at width 1 the seven random draws could all miss, and a
  // blank tile would leave no file to check.
  s.SetPixel(c.width - 1, 0, kWhite);  // last column: bits behind it stay 0
  const std::string path = dir / "t.bmp";
  EXPECT_EQ(view.WriteBitmapFile(s, path), 1);
  ExpectFileMatches(s, path);
  EXPECT_EQ(ReadBytes(path).size(), 62 + c.rowBytes * h);
}

// 31, 32 and 33 straddle a word boundary; 2000 needs 62.5 words, rounded up to 63, hence 252
// bytes.
INSTANTIATE_TEST_SUITE_P(Widths, RowLengthTest,
                         ::testing::Values(RowCase{1, 4}, RowCase{31, 4}, RowCase{32, 4},
                                           RowCase{33, 8}, RowCase{100, 16}, RowCase{2000, 252},
                                           RowCase{6000, 752}));

// 100 pixels take 16 bytes a row, so 62 + 16 * 100 = 1662.
TEST_F(WriterTest, HundredSquareIs1662Bytes) {
  CSurface s;
  ASSERT_TRUE(s.Create(100, 100));
  s.SetPixel(50, 50, kWhite);
  ASSERT_EQ(view.WriteBitmapFile(s, dir / "a.bmp"), 1);
  const auto bytes = ReadBytes(dir / "a.bmp");
  EXPECT_EQ(bytes.size(), 1662u);
  EXPECT_EQ(Le32(bytes, 2), 1662u);
  EXPECT_EQ(Le32(bytes, 10), 62u);
}

TEST_F(WriterTest, CornerPixelsLandAtTheirOffsets) {
  CSurface s;
  ASSERT_TRUE(s.Create(100, 100));
  s.SetPixel(0, 99, kWhite);  // bottom-left
  ASSERT_EQ(view.WriteBitmapFile(s, dir / "bl.bmp"), 1);
  auto bytes = ReadBytes(dir / "bl.bmp");
  EXPECT_EQ(bytes[62], 0x80);
  int nonzero = 0;
  // Exactly one non-zero byte after the headers shows that the pixel set no other bit.
  for (std::size_t i = 62; i < bytes.size(); ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 1);

  CSurface t;
  ASSERT_TRUE(t.Create(100, 100));
  t.SetPixel(0, 0, kWhite);  // top-left
  ASSERT_EQ(view.WriteBitmapFile(t, dir / "tl.bmp"), 1);
  bytes = ReadBytes(dir / "tl.bmp");
  // The top row is stored last, after 99 rows of 16 bytes.
  EXPECT_EQ(bytes[62 + 16 * 99], 0x80);
  EXPECT_EQ(bytes[62], 0);
}

TEST_F(WriterTest, AsymmetricFixtureSurvivesAnIndependentDecoder) {
  // A 6 x 5 "F", odd size, no symmetry.
  const char* f[] = {"######", "#.....", "####..", "#.....", "#....."};
  CSurface s;
  ASSERT_TRUE(s.Create(6, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      if (f[y][x] == '#') s.SetPixel(x, y, kWhite);
  ASSERT_EQ(view.WriteBitmapFile(s, dir / "f.bmp"), 1);
  ExpectFileMatches(s, dir / "f.bmp");
  const auto bytes = ReadBytes(dir / "f.bmp");
  EXPECT_EQ(bytes[62], 0x80);           // bottom row "#....."
  // Six white pixels fill the high six bits, 11111100, and the two padding bits stay 0.
  EXPECT_EQ(bytes[62 + 4 * 4], 0xFC);   // top row "######"
}

TEST_F(WriterTest, BlankTileWritesNothingAndKeepsAnOlderFile) {
  CSurface s;
  ASSERT_TRUE(s.Create(40, 40));
  test::WriteText(dir / "7.bmp", "older");
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "7.bmp"), 1);
  EXPECT_TRUE(view.bLastBlank);
  // Still the five bytes of "older": the blank tile returned before the store step.
  EXPECT_EQ(ReadBytes(dir / "7.bmp").size(), 5u);
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "8.bmp"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "8.bmp"));
}

TEST_F(WriterTest, OverwritingALongerFileTruncatesIt) {
  test::WriteText(dir / "1.bmp", std::string(100000, 'x'));
  CSurface s;
  ASSERT_TRUE(s.Create(10, 10));
  s.SetPixel(1, 1, kWhite);
  ASSERT_EQ(view.WriteBitmapFile(s, dir / "1.bmp"), 1);
  // Ten rows of 4 bytes after the headers, 102 in all, with nothing left of the 100000.
  EXPECT_EQ(ReadBytes(dir / "1.bmp").size(), 62u + 4 * 10);
}

TEST_F(WriterTest, MissingFolderFailsThenNextCallWorks) {
  CSurface s;
  ASSERT_TRUE(s.Create(10, 10));
  s.SetPixel(1, 1, kWhite);
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "nope/1.bmp"), 0);
  EXPECT_EQ(view.lastError.code, ErrorCode::TileWriteFailed);
  EXPECT_EQ(view.lastError.nErrno, ENOENT);
  EXPECT_EQ(view.lastError.sPath, dir / "nope/1.bmp");
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
  // The same writer is used again, so this also shows that the earlier error is gone.
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "1.bmp"), 1);
  EXPECT_FALSE(view.lastError);
}

}  // namespace
}  // namespace halvex
