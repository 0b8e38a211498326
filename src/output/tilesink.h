// Where a finished tile goes: a file a tile in the run's folder, under its
// number. The painters cut a tile into its file's bytes; the sink puts them
// in place, and reads them back for verify, the merge and the desktop's
// overview. The 1-bit BMP is the sink today; other tile formats come in as
// sinks of their own, and nothing before this seam changes for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/tileplan.h"
#include "platform/error.h"
#include "platform/folder.h"

namespace halvex {

class TileSink {
 public:
  virtual ~TileSink() = default;
  // The file of tile `number` in its folder.
  virtual std::string FileName(long long number) const = 0;
  // The size of a tile's file in the plan: no more is ever read back.
  virtual std::size_t FileBytes(const TilePlan& plan) const = 0;
  // Puts tile `number`'s file in place, whole or not at all: DiskFull when
  // the disk or the allowed file size is full, else TileWriteFailed.
  [[nodiscard]] virtual Error Store(const Folder& folder, long long number,
                                    const std::vector<std::uint8_t>& file) const = 0;
  // Reads tile `number`'s file back, no more than FileBytes(plan): the
  // folder's errors (under `code`; NotRegularFile; EFBIG when larger).
  [[nodiscard]] virtual Error Load(const Folder& folder, const TilePlan& plan, long long number, ErrorCode code,
                                   std::vector<std::uint8_t>& file) const = 0;
};

// The 1-bit BMP tiles, "<n>.bmp".
const TileSink& BmpTileSink();

}  // namespace halvex
