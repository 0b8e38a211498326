// Where a finished tile goes: a file in the run's folder, under its number,
// in the run's tile format. The painters cut a tile in one form, the 1-bit
// BMP's bytes (62 header bytes, then the rows bottom-up); a sink turns that
// into its file's bytes on the render thread that cut it, puts them in
// place, and reads them back (and into the cut form again) for verify, the
// merge and the overviews. Nothing before this seam knows of formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/tileplan.h"
#include "platform/error.h"
#include "platform/folder.h"

namespace halvex {

enum class TileFormat : std::uint8_t {
  Bmp,   // "<n>.bmp", 1-bit BMP, the default
  Png,   // "<n>.png", 1-bit greyscale PNG with pHYs
  Tiff,  // "<n>.tif", bilevel TIFF, CCITT Group 4, resolution tags
};
inline constexpr TileFormat kTileFormats[] = {TileFormat::Bmp, TileFormat::Png, TileFormat::Tiff};

// "bmp", "png", "tiff": the name of the command line and the manifest.
const char* TileFormatName(TileFormat format);
// The format of a name; false when it names none.
bool TileFormatNamed(std::string_view name, TileFormat& format);

class TileSink {
 public:
  virtual ~TileSink() = default;
  virtual TileFormat Format() const = 0;
  // The extension of the tiles' names, without the dot.
  virtual const char* Extension() const = 0;
  // The file of tile `number` in its folder.
  std::string FileName(long long number) const { return TileFileName(number, Extension()); }
  // The most bytes a tile's file of the plan can take: no more is ever read back.
  virtual std::size_t FileBytes(const TilePlan& plan) const = 0;
  // The memory Encode or Decode needs besides the cut tile and the file.
  virtual std::size_t ScratchBytes(const TilePlan& plan) const = 0;

  // The file's bytes of a cut tile of `edge` pixels, with `metresPerPixel`
  // as its physical pixel size: the tile's own bytes for BMP, else encoded
  // into `scratch`. nullptr, with the encoder's reason in `why`, when the
  // encoder fails.
  virtual const std::vector<std::uint8_t>* Encode(const std::vector<std::uint8_t>& tile, int edge,
                                                  double metresPerPixel, std::vector<std::uint8_t>& scratch,
                                                  std::string& why) const = 0;
  // A file read back, in the cut form: the file itself for BMP, else decoded
  // into `scratch`. nullptr when it is not a tile of the plan in this format
  // (of another size, kind or encoding, or damaged).
  virtual const std::vector<std::uint8_t>* Decode(const std::vector<std::uint8_t>& file, const TilePlan& plan,
                                                  std::vector<std::uint8_t>& scratch) const = 0;

  // Puts tile `number`'s file in place, whole or not at all: DiskFull when
  // the disk or the allowed file size is full, else TileWriteFailed.
  [[nodiscard]] Error Store(const Folder& folder, long long number, const std::vector<std::uint8_t>& file) const;
  // Reads tile `number`'s file back, no more than FileBytes(plan): the
  // folder's errors (under `code`; NotRegularFile; EFBIG when larger).
  [[nodiscard]] Error Load(const Folder& folder, const TilePlan& plan, long long number, ErrorCode code,
                           std::vector<std::uint8_t>& file) const;
};

const TileSink& TileSinkOf(TileFormat format);
// The 1-bit BMP tiles, "<n>.bmp".
inline const TileSink& BmpTileSink() { return TileSinkOf(TileFormat::Bmp); }

// The format of the numbered tiles a folder holds, when they are all of one
// other than `format`: a run in `format` into it is refused (OtherFormat)
// rather than leave tiles of two formats side by side.
[[nodiscard]] Error CheckFolderFormat(const Folder& folder, TileFormat format);

}  // namespace halvex
