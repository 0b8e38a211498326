#include "platform/monopack.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvex {
namespace {

// The packer against bits set one by one here, on black-and-white runs of
// every length up to 200 pixels (the vector paths take 16 and 64 at a time)
// and at every offset of a byte-aligned start.
TEST(MonoPackTest, PacksBlackAndWhiteRunsMsbFirst) {
  std::mt19937 rng(5);
  for (int n = 0; n <= 200; ++n) {
    std::vector<bool> white(n);
    std::vector<std::uint8_t> pixels(3 * static_cast<std::size_t>(n));
    for (int x = 0; x < n; ++x) {
      white[x] = rng() % 3 == 0;
      for (int c = 0; c < 3; ++c) pixels[3 * x + c] = white[x] ? 255 : 0;
    }
    const std::size_t bytes = (static_cast<std::size_t>(n) + 7) / 8;
    std::vector<std::uint8_t> expected(bytes + 1, 0xAB);
    for (std::size_t i = 0; i < bytes; ++i) expected[i] = 0;
    for (int x = 0; x < n; ++x)
      if (white[x]) expected[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    std::vector<std::uint8_t> bits(bytes + 1, 0xAB);
    const std::uint8_t any = PackPixels(pixels.data(), n, bits.data());
    EXPECT_EQ(bits, expected) << "n " << n;  // the byte behind is untouched
    std::uint8_t all = 0;
    for (std::size_t i = 0; i < bytes; ++i) all |= expected[i];
    EXPECT_EQ(any, all) << "n " << n;
  }
}

}  // namespace
}  // namespace halvex
