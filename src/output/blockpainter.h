// One worker's surfaces in the output run. A render block is painted, then
// its tiles are cut out one by one and packed into tile files. The fast walk
// and the reference walk differ only in how they do these two steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "layout/outputsettings.h"
#include "output/tileplan.h"
#include "platform/error.h"
#include "platform/surface.h"

namespace halvex {

class BlockPainter {
 public:
  virtual ~BlockPainter() = default;
  // Paints render block (bx, by).
  [[nodiscard]] virtual Error PaintBlock(int bx, int by) = 0;
  // Cuts tile (tx, ty) of the painted block into `file` (the 62 header bytes,
  // then the rows bottom-up). False when the tile holds no white pixel; `file`
  // is then not meant to be written.
  virtual bool CutTile(int tx, int ty, std::vector<std::uint8_t>& file) = 0;
};

// The walk as first designed, kept as the oracle the fast walk is tested
// against: the circle list is read for every block and every disc is painted
// on the whole block surface; each tile is copied onto the tile surface and
// read back whole.
class ReferencePainter : public BlockPainter {
 public:
  ReferencePainter(const TilePlan& plan, const OutputSettings& s, std::string circleListPath);
  // Creates the two surfaces; NoMemory when they cannot be made.
  [[nodiscard]] Error Init();
  [[nodiscard]] Error PaintBlock(int bx, int by) override;
  bool CutTile(int tx, int ty, std::vector<std::uint8_t>& file) override;
  // The lines of the list that gave no disc, as the last block read them.
  const SkippedLines& Skipped() const { return skipped_; }

  // Memory one painter takes: both surfaces and a tile file.
  static std::size_t BytesFor(const TilePlan& plan);

 private:
  TilePlan plan_;
  const OutputSettings& settings_;
  std::string path_;
  CSurface block_, tile_;
  CDC blockDC_, tileDC_;
  SkippedLines skipped_;
};

}  // namespace halvex
