// One worker's surfaces in the output run. A render block is painted, then
// its tiles are cut out one by one and packed into tile files. The fast walk
// and the reference walk differ only in how they do these two steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "layout/discsource.h"
#include "layout/outputsettings.h"
#include "layout/placement.h"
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
  // How many discs of the painted block have a rectangle that meets the
  // window of tile (tx, ty).
  virtual long long DiscsReaching(int tx, int ty) const = 0;
};

// The walk as first designed, kept as the oracle the fast walk is tested
// against: the disc source is read for every block and every disc is painted
// on the whole block surface; each tile is copied onto the tile surface and
// read back whole.
class ReferencePainter : public BlockPainter {
 public:
  // `source` is read for every block and must outlive the painter.
  ReferencePainter(const TilePlan& plan, const OutputSettings& s, const DiscSource& source);
  // Creates the two surfaces; NoMemory when they cannot be made.
  [[nodiscard]] Error Init();
  [[nodiscard]] Error PaintBlock(int bx, int by) override;
  bool CutTile(int tx, int ty, std::vector<std::uint8_t>& file) override;
  long long DiscsReaching(int tx, int ty) const override;
  // The discs and skipped lines of the list, as the last block read them.
  const ListTally& Tally() const { return tally_; }

  // Memory one painter takes: both surfaces and a tile file.
  static std::size_t BytesFor(const TilePlan& plan);

 private:
  TilePlan plan_;
  const OutputSettings& settings_;
  const DiscSource& source_;
  CSurface block_, tile_;
  CDC blockDC_, tileDC_;
  ListTally tally_;
  std::vector<long long> reaching_;  // discs per tile, rows from the top
};

}  // namespace halvex
