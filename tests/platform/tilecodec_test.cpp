// The 1-bit PNG and Group 4 TIFF codecs: pictures of every width round trip
// bit for bit, bits behind a row's last pixel never come back, and a file
// that is not the expected picture (another size, cut short, damaged) is
// refused rather than decoded into something else.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/tiffg4.h"

namespace halvex {
namespace {

struct Codec {
  const char* name;
  std::function<bool(const MonoRows&, std::vector<std::uint8_t>&)> encode;
  std::function<bool(const std::vector<std::uint8_t>&, const MonoCanvas&)> decode;
};

const Codec kCodecs[] = {
    {"png", [](const MonoRows& r, std::vector<std::uint8_t>& out) { return EncodeMonoPng(r, 2000000, out); },
     [](const std::vector<std::uint8_t>& in, const MonoCanvas& c) { return DecodeMonoPng(in.data(), in.size(), c); }},
    {"tiff", [](const MonoRows& r, std::vector<std::uint8_t>& out) { return EncodeG4Tiff(r, 20000, out); },
     [](const std::vector<std::uint8_t>& in, const MonoCanvas& c) { return DecodeG4Tiff(in.data(), in.size(), c); }},
};

// A picture of sparse discs' worth of random runs, rows of `stride` bytes,
// the bits behind each row's last pixel clear.
std::vector<std::uint8_t> Picture(int width, int height, std::size_t stride, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    bool white = false;
    for (int x = 0; x < width; ++x) {
      if (rng() % 7 == 0) white = !white;
      if (white) bits[stride * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return bits;
}

TEST(TileCodecs, EveryWidthRoundTripsBitForBit) {
  for (const Codec& codec : kCodecs) {
    for (const int width : {1, 7, 8, 9, 31, 108, 1000}) {
      SCOPED_TRACE(std::string(codec.name) + " width " + std::to_string(width));
      const int height = 37;
      const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
      const std::vector<std::uint8_t> bits = Picture(width, height, stride, static_cast<unsigned>(width));
      // Bottom-up rows, as the tiles hold them.
      const auto back = static_cast<std::ptrdiff_t>(stride);
      std::vector<std::uint8_t> file;
      ASSERT_TRUE(codec.encode(MonoRows{width, height, bits.data() + back * (height - 1), -back}, file));
      std::vector<std::uint8_t> out(bits.size(), 0);
      ASSERT_TRUE(codec.decode(file, MonoCanvas{width, height, out.data() + back * (height - 1), -back}));
      EXPECT_EQ(out, bits);
    }
  }
}

// A tile too large for a classic TIFF's 4 GB of offsets goes out as a
// BigTIFF, which the decoder reads as well (a small picture made one here).
TEST(TileCodecs, BigTiffRoundTrips) {
  const int width = 108, height = 50;
  const std::vector<std::uint8_t> bits = Picture(width, height, 16, 3);
  std::vector<std::uint8_t> file;
  ASSERT_TRUE(EncodeG4Tiff(MonoRows{width, height, bits.data(), 16}, 20000, file, nullptr, true));
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file[2], 43);  // "II", 43: BigTIFF
  std::vector<std::uint8_t> out(bits.size(), 0);
  G4TiffInfo info;
  ASSERT_TRUE(DecodeG4Tiff(file.data(), file.size(), MonoCanvas{width, height, out.data(), 16}, &info));
  EXPECT_EQ(out, bits);
  EXPECT_TRUE(info.bCentimetres);
  EXPECT_FLOAT_EQ(info.fResolutionX, 20000);
}

TEST(TileCodecs, BitsBehindTheLastPixelNeverComeBack) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    // Every bit set, also the 3 behind the 13th pixel of each row.
    std::vector<std::uint8_t> bits(2 * 4, 0xFF);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(codec.encode(MonoRows{13, 4, bits.data(), 2}, file));
    std::vector<std::uint8_t> out(bits.size(), 0xAA);
    ASSERT_TRUE(codec.decode(file, MonoCanvas{13, 4, out.data(), 2}));
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(out[2 * y], 0xFF);
      EXPECT_EQ(out[2 * y + 1], 0xF8) << y;
    }
  }
}

// A TIFF whose strip is said to end early (its StripByteCounts cut): libtiff
// would fill the rest of the picture and call it a warning; the decoder
// refuses it.
TEST(TileCodecs, ATiffStripThatEndsEarlyIsRefused) {
  const int width = 108, height = 108;
  const std::vector<std::uint8_t> bits = Picture(width, height, 16, 11);
  std::vector<std::uint8_t> file;
  ASSERT_TRUE(EncodeG4Tiff(MonoRows{width, height, bits.data(), 16}, 20000, file));
  // The classic TIFF's first directory: "II", 42, its offset, then entries
  // of tag, type, count and value (12 bytes each).
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(u16(2), 42u);
  const std::size_t ifd = u32(4);
  bool cut = false;
  for (unsigned i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != 279) continue;  // StripByteCounts, one strip
    ASSERT_EQ(u32(entry + 4), 1u);
    const unsigned bytes = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
    const unsigned half = bytes / 2;
    file[entry + 8] = static_cast<std::uint8_t>(half);
    file[entry + 9] = static_cast<std::uint8_t>(half >> 8);
    if (u16(entry + 2) == 4) file[entry + 10] = file[entry + 11] = 0;
    cut = true;
  }
  ASSERT_TRUE(cut);
  std::vector<std::uint8_t> out(bits.size(), 0);
  std::string why;
  EXPECT_FALSE(DecodeG4Tiff(file.data(), file.size(), MonoCanvas{width, height, out.data(), 16}, nullptr, &why));
  EXPECT_FALSE(why.empty());
}

TEST(TileCodecs, OtherPicturesAndDamagedFilesAreRefused) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    const int width = 108, height = 108;
    const std::size_t stride = 16;
    const std::vector<std::uint8_t> bits = Picture(width, height, stride, 5);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(codec.encode(MonoRows{width, height, bits.data(), static_cast<std::ptrdiff_t>(stride)}, file));
    std::vector<std::uint8_t> out(stride * 200, 0);
    auto decodes = [&](const std::vector<std::uint8_t>& in, int w, int h) {
      return codec.decode(in, MonoCanvas{w, h, out.data(), static_cast<std::ptrdiff_t>(stride)});
    };
    EXPECT_TRUE(decodes(file, width, height));
    EXPECT_FALSE(decodes(file, width - 1, height));
    EXPECT_FALSE(decodes(file, width, height + 1));
    EXPECT_FALSE(decodes(file, width, height - 1));
    std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    EXPECT_FALSE(decodes(cut, width, height));
    EXPECT_FALSE(decodes({}, width, height));
    std::vector<std::uint8_t> noise(file.size());
    std::mt19937 rng(9);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_FALSE(decodes(noise, width, height));
  }
}

}  // namespace
}  // namespace halvex
