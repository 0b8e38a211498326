/*
 * Turns a cut tile into the bytes of a BMP, PNG or TIFF file and back again, and moves those bytes
 * to and from the run's folder. TileSinkOf picks the one shared sink of a format; Encode then
 * yields the file's bytes for Store, and Load fetches them for Decode. The sinks hold no state:
 * results lie in the caller's vectors, so a returned pointer is good only while the vector behind
 * it is left alone. The PNG and TIFF sinks hand the pixels to the codecs as row views into the cut
 * tile, without a flipped copy.
 */
#include "output/tilesink.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

#include "output/bitmapwriter.h"
#include "platform/png.h"
#include "platform/surface.h"
#include "platform/tiffg4.h"

namespace halvex {

namespace {

int EdgeOf(const TilePlan& plan) { return static_cast<int>(plan.nTileEdge); }

// The rows of a cut tile (bottom-up behind its 62 header bytes) as a picture
// top row first.
template <typename Byte>
MonoRowsOf<Byte> RowsOfTile(Byte* tile, int edge) {
  const auto stride = static_cast<std::ptrdiff_t>(MonoRowBytes(edge));
  // Starts at the last row stored and steps backwards, so the picture is flipped without moving a
  // byte. With an edge of 64 pixels a row takes 8 bytes: the top row begins at byte 62 + 8 * 63 =
  // 566 and the bottom one at 62.
  return {edge, edge, tile + kMonoBmpHeaderBytes + stride * (edge - 1), -stride};
}

// A cut tile of the plan, black, with its header: what a decoder fills in.
MonoCanvas BlankTile(const TilePlan& plan, std::vector<std::uint8_t>& tile) {
  const int edge = EdgeOf(plan);
  // Must come before any pointer into the tile is taken, as assign may move the buffer. It also
  // clears what an earlier tile left in a reused vector.
  tile.assign(TileFileBytes(plan), 0);
  FillMonoBmpHeader(edge, edge, tile.data());
  return RowsOfTile(tile.data(), edge);
}

class BmpSink final : public TileSink {
 public:
  TileFormat Format() const override { return TileFormat::Bmp; }
  const char* Extension() const override { return "bmp"; }
  std::size_t FileBytes(const TilePlan& plan) const override { return TileFileBytes(plan); }
  std::size_t ScratchBytes(const TilePlan&) const override { return 0; }
  // Hands back the caller's own tile, so nothing is copied and the scratch vector stays untouched.
  const std::vector<std::uint8_t>* Encode(const std::vector<std::uint8_t>& tile, int, double,
                                          std::vector<std::uint8_t>&, std::string&) const override {
    return &tile;
  }
  const std::vector<std::uint8_t>* Decode(const std::vector<std::uint8_t>& file, const TilePlan& plan,
                                          std::vector<std::uint8_t>&) const override {
    std::uint8_t header[kMonoBmpHeaderBytes];
    FillMonoBmpHeader(EdgeOf(plan), EdgeOf(plan), header);
    // The size is compared first, so memcmp never reads past the end of a file shorter than the
    // header.
    const bool ok = file.size() == TileFileBytes(plan) && std::memcmp(file.data(), header, sizeof header) == 0;
    return ok ? &file : nullptr;
  }
};

class PngSink final : public TileSink {
 public:
  TileFormat Format() const override { return TileFormat::Png; }
  const char* Extension() const override { return "png"; }
  // The rows with a filter byte each, as deflate stores what it cannot
  // shrink (5 bytes a block of at most 64 KiB), in chunks of 8 KiB, and the
  // chunks around them.
  std::size_t FileBytes(const TilePlan& plan) const override { return FileBytesOfEdge(EdgeOf(plan)); }
  // Takes the edge alone because Encode is given no plan; FileBytes and the reserve in Encode thus
  // share one bound. For rows of 512 bytes and an edge of 4096, raw is 513 * 4096 = 2101248 and
  // the bound 2101248 + 32832 + 65536 = 2199616.
  static std::size_t FileBytesOfEdge(int edge) {
    const std::size_t raw = (MonoRowBytes(edge) + 1) * static_cast<std::size_t>(edge);
    return raw + raw / 64 + (std::size_t{64} << 10);
  }
  std::size_t ScratchBytes(const TilePlan&) const override { return std::size_t{1} << 20; }  // zlib's state
  const std::vector<std::uint8_t>* Encode(const std::vector<std::uint8_t>& tile, int edge, double metresPerPixel,
                                          std::vector<std::uint8_t>& scratch, std::string& why) const override {
    // pHYs holds whole pixels per metre, at most 2^31 - 1.
    const double perMetre = std::round(1 / metresPerPixel);
    // The range is tested before the cast, since converting a double that does not fit the integer
    // is undefined. A pixel of 25.4 um gives 39370; a pixel size of zero gives infinity and so 0,
    // as does one of 3 m, which rounds down to 0.
    const auto ppm = std::isfinite(perMetre) && perMetre >= 1 && perMetre <= 2147483647.0
                         ? static_cast<std::uint32_t>(perMetre)
                         : 0u;
    // Room for the largest file up front: the buffer never moves while
    // libpng writes, and a tile's file costs no more than its bound.
    try {
      scratch.reserve(FileBytesOfEdge(edge));
    } catch (const std::bad_alloc&) {
      why = "out of memory";
      return nullptr;
    }
    if (EncodeMonoPng(RowsOfTile(tile.data(), edge), ppm, scratch)) return &scratch;
    why = "libpng failed";
    return nullptr;
  }
  const std::vector<std::uint8_t>* Decode(const std::vector<std::uint8_t>& file, const TilePlan& plan,
                                          std::vector<std::uint8_t>& scratch) const override {
    // BlankTile overwrites `scratch` before the decoder runs, so `file` must be a different
    // vector. The header it writes makes the result the same cut form that a BMP file has.
    return DecodeMonoPng(file.data(), file.size(), BlankTile(plan, scratch)) ? &scratch : nullptr;
  }
};

class TiffSink final : public TileSink {
 public:
  TileFormat Format() const override { return TileFormat::Tiff; }
  const char* Extension() const override { return "tif"; }
  std::size_t FileBytes(const TilePlan& plan) const override { return MostG4TiffBytes(EdgeOf(plan), EdgeOf(plan)); }
  // libtiff's buffer of the strip: the raw rows and a tenth more.
  std::size_t ScratchBytes(const TilePlan& plan) const override {
    const std::size_t raw = MonoImageBytes(EdgeOf(plan), EdgeOf(plan));
    return raw + raw / 10 + (std::size_t{1} << 20);
  }
  const std::vector<std::uint8_t>* Encode(const std::vector<std::uint8_t>& tile, int edge, double metresPerPixel,
                                          std::vector<std::uint8_t>& scratch, std::string& why) const override {
    // Pixels in a hundredth of a metre: a pixel of 1 um gives 10000. A pixel size of zero would
    // give infinity, which is passed on as 0.
    const double perCentimetre = 0.01 / metresPerPixel;
    if (EncodeG4Tiff(RowsOfTile(tile.data(), edge), std::isfinite(perCentimetre) ? perCentimetre : 0, scratch, &why)) {
      return &scratch;
    }
    if (why.empty()) why = "libtiff failed";
    return nullptr;
  }
  const std::vector<std::uint8_t>* Decode(const std::vector<std::uint8_t>& file, const TilePlan& plan,
                                          std::vector<std::uint8_t>& scratch) const override {
    return DecodeG4Tiff(file.data(), file.size(), BlankTile(plan, scratch)) ? &scratch : nullptr;
  }
};

}  // namespace

const char* TileFormatName(TileFormat format) {
  switch (format) {
    case TileFormat::Png: return "png";
    case TileFormat::Tiff: return "tiff";
    case TileFormat::Bmp: break;
  }
  // Reached for Bmp and also for a value outside the enum, so the result is never null.
  return "bmp";
}

// The match is exact, case included, and `format` keeps its old value when no name fits.
bool TileFormatNamed(std::string_view name, TileFormat& format) {
  for (const TileFormat f : kTileFormats) {
    if (name == TileFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

Error TileSink::Store(const Folder& folder, long long number, const std::vector<std::uint8_t>& file) const {
  const std::array<std::span<const std::uint8_t>, 1> parts{std::span<const std::uint8_t>(file)};
  // The folder is synced once every tile is in (Folder::Sync), before any
  // record names them.
  return folder.WriteReplacing(FileName(number), parts, ErrorCode::TileWriteFailed, Sync::Later);
}

Error TileSink::Load(const Folder& folder, const TilePlan& plan, long long number, ErrorCode code,
                     std::vector<std::uint8_t>& file) const {
  // Bounds the size only; whether the bytes form a tile of the plan is for Decode to tell.
  return folder.ReadFile(FileName(number), code, file, FileBytes(plan));
}

const TileSink& TileSinkOf(TileFormat format) {
  // Built on the first call, which C++ guards between threads, and kept until the program ends, so
  // callers may hold on to the reference.
  static const BmpSink bmp;
  static const PngSink png;
  static const TiffSink tiff;
  switch (format) {
    case TileFormat::Png: return png;
    case TileFormat::Tiff: return tiff;
    case TileFormat::Bmp: break;
  }
  return bmp;
}

Error CheckFolderFormat(const Folder& folder, TileFormat format) {
  for (const TileFormat other : kTileFormats) {
    if (other == format) continue;
    std::vector<long long> tiles;
    // Stops at the first other format found: for a BMP run into a folder with three PNG tiles, the
    // error carries the count 3 and TIFF is not looked for.
    if (Error e = folder.ListNumberedTiles(tiles, TileSinkOf(other).Extension())) return e;
    if (!tiles.empty()) {
      return Error::FolderOtherFormat(folder.Path(), TileFormatName(other), TileFormatName(format),
                                      static_cast<long long>(tiles.size()));
    }
  }
  return {};
}

}  // namespace halvex
