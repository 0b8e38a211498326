#include "platform/png.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace halvex {

namespace {

// zlib's level for the tiles: 1-bit sieve tiles are long black runs, where
// the fastest level already takes nearly all there is to take.
constexpr int kMonoLevel = Z_BEST_SPEED;

// libpng's messages are not ours to print: a failure is told by the caller.
extern "C" void Quiet(png_structp, png_const_charp) {}
extern "C" void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// An exception must not cross libpng's C frames: a failed append becomes
// libpng's error, raised once the handler is left.
extern "C" void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    out->insert(out->end(), data, data + size);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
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

bool EncodeMono(png_structp png, png_infop info, const MonoRows& rows, std::uint32_t pixelsPerMetre,
                std::vector<std::uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendBytes, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width), static_cast<png_uint_32>(rows.height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (pixelsPerMetre != 0) png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
  // Filters work on bytes, not on pixels, and gain nothing on 1-bit rows.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, kMonoLevel);
  png_write_info(png, info);
  for (int y = 0; y < rows.height; ++y) png_write_row(png, rows.Row(y));
  png_write_end(png, nullptr);
  return true;
}

// Reads from bytes in memory; running past their end is an error, not a read.
struct MemoryInput {
  const std::uint8_t* bytes;
  std::size_t size, at;
};

extern "C" void ReadBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (size > in->size - in->at) png_error(png, "the file ends early");
  std::memcpy(data, in->bytes + in->at, size);
  in->at += size;
}

bool DecodeMono(png_structp png, png_infop info, MemoryInput* in, const MonoCanvas& rows, MonoPngInfo* about) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, in, ReadBytes);
  // A header that claims more than the picture expected is refused before
  // anything is allocated for it.
  png_set_user_limits(png, static_cast<png_uint_32>(rows.width), static_cast<png_uint_32>(rows.height));
  png_set_chunk_malloc_max(png, 1 << 20);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width != static_cast<png_uint_32>(rows.width) || height != static_cast<png_uint_32>(rows.height) ||
      depth != 1 || colour != PNG_COLOR_TYPE_GRAY || interlace != PNG_INTERLACE_NONE) {
    return false;
  }
  const std::size_t rowBytes = (static_cast<std::size_t>(rows.width) + 7) / 8;
  if (png_get_rowbytes(png, info) != rowBytes) return false;
  const int tail = rows.width % 8;
  const auto mask = static_cast<std::uint8_t>(tail == 0 ? 0xFF : 0xFF << (8 - tail));
  for (int y = 0; y < rows.height; ++y) {
    std::uint8_t* row = rows.Row(y);
    png_read_row(png, row, nullptr);
    row[rowBytes - 1] &= mask;
  }
  png_read_end(png, nullptr);
  if (about) {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    about->bPhysical = png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER;
    about->nPixelsPerMetreX = about->bPhysical ? x : 0;
    about->nPixelsPerMetreY = about->bPhysical ? y : 0;
  }
  return true;
}

}  // namespace

bool EncodeMonoPng(const MonoRows& rows, std::uint32_t pixelsPerMetre, std::vector<std::uint8_t>& out) {
  out.clear();
  if (rows.width <= 0 || rows.height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const bool ok = info && EncodeMono(png, info, rows, pixelsPerMetre, &out);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

bool DecodeMonoPng(const std::uint8_t* bytes, std::size_t size, const MonoCanvas& rows, MonoPngInfo* about) {
  if (rows.width <= 0 || rows.height <= 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  MemoryInput in{bytes, size, 0};
  const bool ok = info && DecodeMono(png, info, &in, rows, about);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

bool EncodePng(int width, int height, int channels, const std::uint8_t* pixels, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const bool ok = info && Encode(png, info, width, height, channels, pixels, &out);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

}  // namespace halvex
