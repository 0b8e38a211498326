// The 1-bit bitmap encoder against a decoder written here from the format:
// any surface of black and white pixels comes back pixel for pixel, with the
// header, the bottom-up rows and zero padding of the format.
#include <cstdint>
#include <vector>

#include "output/bitmapwriter.h"
#include "platform/surface.h"

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 200, height = 1 + data[1] % 64;
  halvex::CSurface s;
  if (!s.Create(width, height)) return 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(y) * width + x;
      if (2 + bit / 8 < size && (data[2 + bit / 8] >> (bit % 8)) & 1) s.SetPixel(x, y, halvex::RGB(255, 255, 255));
    }
  std::vector<std::uint8_t> file;
  const bool any = halvex::EncodeMonoBmp(s, file);
  const std::size_t row = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  if (file.size() != 62 + row * height || file[0] != 'B' || file[1] != 'M') __builtin_trap();
  if (Le32(file, 2) != file.size() || Le32(file, 10) != 62 || Le32(file, 18) != static_cast<std::uint32_t>(width) ||
      Le32(file, 22) != static_cast<std::uint32_t>(height) || file[28] != 1 || Le32(file, 46) != 2) {
    __builtin_trap();
  }
  bool white = false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* r = file.data() + 62 + row * static_cast<std::size_t>(height - 1 - y);
    for (std::size_t x = 0; x < row * 8; ++x) {
      const bool bit = (r[x / 8] >> (7 - x % 8)) & 1;
      const bool expected = x < static_cast<std::size_t>(width) && s.GetPixel(static_cast<int>(x), y) != 0;
      if (bit != expected) __builtin_trap();
      white |= bit;
    }
  }
  if (white != any) __builtin_trap();
  return 0;
}
