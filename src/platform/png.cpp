#include "platform/png.h"

#include <png.h>
#include <zlib.h>

namespace halvex {

namespace {

extern "C" void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

extern "C" void Flush(png_structp) {}

// libpng reports errors by a long jump back to its setjmp: nothing with a
// destructor may be made in this function after it.
bool Encode(png_structp png, png_infop info, int width, int height, int channels, const std::uint8_t* pixels,
            std::vector<std::uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendBytes, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + stride * static_cast<std::size_t>(y));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool EncodePng(int width, int height, int channels, const std::uint8_t* pixels, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const bool ok = info && Encode(png, info, width, height, channels, pixels, &out);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

}  // namespace halvex
