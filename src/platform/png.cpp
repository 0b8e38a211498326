#include "platform/png.h"

#include <stb_image_write.h>

namespace halvex {

namespace {
extern "C" void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

bool EncodePng(int width, int height, int channels, const std::uint8_t* pixels, std::vector<std::uint8_t>& out) {
  out.clear();
  return stbi_write_png_to_func(Append, &out, width, height, channels, pixels, width * channels) != 0;
}

}  // namespace halvex
