#include "platform/monopack.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/surface.h"

namespace halvex {
namespace {

// The row packer against the general read-back, on black-and-white rows of
// every width up to 200 pixels.
TEST(MonoPackTest, MatchesTheReadBackOnBlackAndWhiteRows) {
  std::mt19937 rng(5);
  for (int width = 1; width <= 200; ++width) {
    CSurface s;
    ASSERT_TRUE(s.Create(width, 1));
    for (int x = 0; x < width; ++x)
      if (rng() % 3 == 0) s.SetPixel(x, 0, RGB(255, 255, 255));
    const std::size_t rowBytes = MonoRowBytes(width);
    std::vector<std::uint8_t> expected(rowBytes), bits(rowBytes, 0xAB), copy(3 * width + 16, 0x11);
    const bool anyExpected = ReadBackMono(s, expected.data());
    const std::uint8_t any = CopyAndPackRow(s.Row(0), copy.data(), width, bits.data(), rowBytes);
    EXPECT_EQ(bits, expected) << "width " << width;
    EXPECT_EQ(any != 0, anyExpected);
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 3 * width, s.Row(0))) << "width " << width;
    EXPECT_EQ(copy[3 * width], 0x11);  // nothing written past the row
  }
}

}  // namespace
}  // namespace halvex
