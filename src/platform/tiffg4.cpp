/*
 * One-bit images are written to and read from single-image TIFF files with CCITT Group 4
 * compression, held wholly in memory. Both directions set up a MemoryFile and pass it to Open,
 * which gives libtiff the callbacks that read, write and seek in it and that collect its messages.
 * Encoding grows the caller's vector; decoding reads the caller's bytes and accepts only the exact
 * size and format expected. The MemoryFile must outlive the TIFF handle, because libtiff keeps its
 * address and still uses it while closing.
 */
#include "platform/tiffg4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace halvex {

namespace {

// A TIFF file in memory: libtiff writes, seeks back to patch offsets and
// reads through these.
struct MemoryFile {
  // When set, this vector is the file for every callback, and bytes and size are ignored.
  std::vector<std::uint8_t>* grow = nullptr;  // written into (encoding)
  const std::uint8_t* bytes = nullptr;        // read from (decoding)
  std::size_t size = 0;
  // May lie past the end after a seek: reads there give nothing, and a write fills the gap with
  // zeros.
  std::uint64_t at = 0;
  std::string* why = nullptr;
  bool bWarned = false;  // libtiff warned of something while it worked
};

// Returns fewer bytes than asked for near the end and 0 at or past it.
extern "C" tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(handle);
  const std::uint8_t* bytes = f->grow ? f->grow->data() : f->bytes;
  const std::size_t size = f->grow ? f->grow->size() : f->size;
  if (n < 0 || f->at >= size) return 0;
  const std::size_t take = std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(size - f->at));
  std::memcpy(data, bytes + f->at, take);
  f->at += take;
  return static_cast<tmsize_t>(take);
}

// Writes over existing bytes when libtiff has seeked back, and lengthens the vector only when the
// write runs past its end. Refuses when the file is open for decoding.
extern "C" tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (!f->grow || n < 0) return -1;
  const auto count = static_cast<std::size_t>(n);
  try {
    if (f->at + count > f->grow->size()) f->grow->resize(static_cast<std::size_t>(f->at) + count);
  } catch (const std::bad_alloc&) {
    // The exception must not travel through libtiff's C code, so it becomes a failed write.
    return -1;
  }
  std::memcpy(f->grow->data() + f->at, data, count);
  f->at += count;
  return n;
}

// Any whence other than SEEK_CUR and SEEK_END counts from the start. A sum that would wrap is
// refused and leaves the position as it was.
extern "C" toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  const std::uint64_t size = f->grow ? f->grow->size() : f->size;
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->at;
  if (whence == SEEK_END) base = size;
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
  f->at = base + offset;
  return f->at;
}

// The memory belongs to the caller, so there is nothing to close.
extern "C" int CloseProc(thandle_t) { return 0; }

extern "C" toff_t SizeProc(thandle_t handle) {
  auto* f = static_cast<MemoryFile*>(handle);
  return f->grow ? f->grow->size() : f->size;
}

// Returning 0 says mapping is not available, so libtiff goes through ReadProc.
extern "C" int MapProc(thandle_t, void**, toff_t*) { return 0; }
extern "C" void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages go to the caller's `why`, never to stderr. A warning
// is noted: reading, it may stand for damage libtiff papers over.
extern "C" int ErrorProc(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  // Only the first message is kept, as later ones tend to follow from it; longer text is cut at
  // 255 characters.
  if (f->why && f->why->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *f->why = std::string(module ? module : "libtiff") + ": " + text;
  }
  // A non-zero result tells libtiff the message is dealt with, so its global handler is not
  // called.
  return 1;
}
extern "C" int WarningProc(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  if (!f->bWarned && f->why && f->why->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *f->why = std::string(module ? module : "libtiff") + ": " + text;
  }
  f->bWarned = true;
  return 1;
}

struct CloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct FreeOptions {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// mostAtOnce caps a single allocation by libtiff, with 0 for no cap. The options can be freed on
// return, since libtiff needs them only during the open call.
std::unique_ptr<TIFF, CloseTiff> Open(MemoryFile& file, const char* mode, tmsize_t mostAtOnce) {
  std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), mostAtOnce);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorProc, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningProc, &file);
  return std::unique_ptr<TIFF, CloseTiff>(TIFFClientOpenExt("tile", mode, &file, ReadProc, WriteProc, SeekProc,
                                                            CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
}

// Rounds up to whole bytes: 10 pixels take 2.
std::size_t RowBytes(int width) { return (static_cast<std::size_t>(width) + 7) / 8; }

// Classic TIFF stores offsets in 32 bits, so a file from this size on needs the 64-bit form.
constexpr std::uint64_t kClassicTiffBytes = std::uint64_t{1} << 32;

}  // namespace

// Allows a byte per pixel, 8 more per row and 64 KiB for the rest: 1000 x 1000 gives 1,073,536.
// EncodeG4Tiff reserves this much and picks the offset size by it.
std::size_t MostG4TiffBytes(int width, int height) {
  return (static_cast<std::size_t>(width) + 8) * static_cast<std::size_t>(height) + (std::size_t{64} << 10);
}

// After a failure `out` may hold part of a file, and `why` may still be empty, as it is for a size
// that is not positive.
bool EncodeG4Tiff(const MonoRows& rows, double pixelsPerCentimetre, std::vector<std::uint8_t>& out,
                  std::string* why, bool big) {
  out.clear();
  if (why) why->clear();
  if (rows.width <= 0 || rows.height <= 0) return false;
  MemoryFile file;
  file.grow = &out;
  file.why = why;
  const std::size_t most = MostG4TiffBytes(rows.width, rows.height);
  // Decided from the bound, before the real size is known: 70000 x 70000 gives over 4.9 billion
  // and so takes 64-bit offsets even if it compresses to little.
  big = big || most >= kClassicTiffBytes;
  // Room for the largest file up front: the buffer never moves while libtiff
  // writes, and a tile's file costs no more than its bound.
  try {
    out.reserve(most);
  } catch (const std::bad_alloc&) {
    if (why) *why = "out of memory";
    return false;
  }
  const std::size_t rowBytes = RowBytes(rows.width);
  {
    // The inner scope closes the handle before success is returned, so libtiff has finished with
    // `out` by then.
    auto tif = Open(file, big ? "w8" : "w", 0);
    if (!tif) return false;
    TIFF* t = tif.get();
    // TIFFSetField is variadic, so the casts matter: the argument must have the type the tag
    // expects. Rows per strip equals the height, which puts the whole image in one strip.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(rows.width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows.height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows.height));
    // Zero, negative or NaN leaves the resolution tags out.
    if (ok && pixelsPerCentimetre > 0) {
      ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, pixelsPerCentimetre) &&
           TIFFSetField(t, TIFFTAG_YRESOLUTION, pixelsPerCentimetre) &&
           TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    }
    // libtiff takes rows to write as writable memory: each goes through a copy.
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; ok && y < rows.height; ++y) {
      std::memcpy(row.data(), rows.Row(y), rowBytes);
      ok = TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // Writes the directory that describes the strip; without it the data could not be found again.
    if (!ok || !TIFFWriteDirectory(t)) return false;
    ok = TIFFFlush(t) == 1;
    if (!ok) return false;
  }
  return true;
}

// The size of `rows` is a demand, not a hint: a file of another size is refused. On failure some
// rows may already have been overwritten, and `info` is left untouched.
bool DecodeG4Tiff(const std::uint8_t* bytes, std::size_t size, const MonoCanvas& rows, G4TiffInfo* info,
                  std::string* why) {
  if (why) why->clear();
  if (rows.width <= 0 || rows.height <= 0) return false;
  MemoryFile file;
  file.bytes = bytes;
  file.size = size;
  file.why = why;
  const std::size_t rowBytes = RowBytes(rows.width);
  // The strip is read whole: no single allocation beyond the file and a row's worth.
  const auto most = static_cast<tmsize_t>(std::max(size, rowBytes * static_cast<std::size_t>(rows.height)) + (1 << 20));
  // The "m" turns off memory mapping. The cap keeps a damaged header from asking for far more
  // memory than the file or the image could need.
  auto tif = Open(file, "rm", most);
  // A warning is treated as failure here and after each row, because libtiff may carry on with
  // patched-up pixels.
  if (!tif || file.bWarned) return false;
  TIFF* t = tif.get();
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetField(t, TIFFTAG_COMPRESSION, &compression) || !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar)) {
    return false;
  }
  // The scanline size has to match because TIFFReadScanline writes that many bytes straight into
  // the caller's row.
  if (width != static_cast<std::uint32_t>(rows.width) || height != static_cast<std::uint32_t>(rows.height) ||
      bits != 1 || samples != 1 || compression != COMPRESSION_CCITTFAX4 || photometric != PHOTOMETRIC_MINISBLACK ||
      planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t) || static_cast<std::size_t>(TIFFScanlineSize(t)) != rowBytes) {
    return false;
  }
  const int tail = rows.width % 8;
  // Keeps the pixels in the high bits and clears the padding: for width 10 the tail is 2 and the
  // mask 0xC0.
  const auto mask = static_cast<std::uint8_t>(tail == 0 ? 0xFF : 0xFF << (8 - tail));
  for (int y = 0; y < rows.height; ++y) {
    std::uint8_t* row = rows.Row(y);
    if (TIFFReadScanline(t, row, static_cast<std::uint32_t>(y), 0) != 1 || file.bWarned) return false;
    row[rowBytes - 1] &= mask;
  }
  if (info) {
    std::uint16_t unit = RESUNIT_NONE;
    float x = 0, y = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both resolutions must be present and in centimetres; otherwise the flag is false and both
    // values are reported as 0.
    info->bCentimetres = unit == RESUNIT_CENTIMETER && TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) &&
                         TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
    info->fResolutionX = info->bCentimetres ? x : 0;
    info->fResolutionY = info->bCentimetres ? y : 0;
  }
  return true;
}

}  // namespace halvex
