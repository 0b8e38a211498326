// The tile plan from any record: the checks refuse what would overflow, and
// every block and tile of an accepted plan is addressed without overflow
// (UndefinedBehaviorSanitizer watches the arithmetic).
#include <climits>
#include <cstdint>
#include <cstring>

#include "output/tileplan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  halvex::OutputSettings s;
  float f[6] = {};
  int n[4] = {};
  if (size < sizeof f + sizeof n) return 0;
  std::memcpy(f, data, sizeof f);
  std::memcpy(n, data + sizeof f, sizeof n);
  s.fLayoutWidth = f[0];
  s.fLayoutHeight = f[1];
  s.fRefPixels = f[2];
  s.fRefLength = f[3];
  s.fOffsetX = f[4];
  s.fOffsetY = f[5];
  s.nTileSize = n[0];
  s.nMargin = n[1];
  s.nBlockTilesX = n[2];
  s.nBlockTilesY = n[3];
  halvex::DeriveScale(s);
  const halvex::TilePlan plan = halvex::ComputeTilePlan(s);
  if (halvex::CheckTilePlan(s, plan)) return 0;
  if (halvex::TileFileBytes(plan) > UINT32_MAX) __builtin_trap();
  // The corners of the walk, and a few blocks between.
  const int bxs[] = {1, (plan.nBlocksX + 1) / 2, plan.nBlocksX};
  const int bys[] = {1, (plan.nBlocksY + 1) / 2, plan.nBlocksY};
  for (int bx : bxs)
    for (int by : bys) {
      (void)halvex::BlockOffsetOf(plan, bx, by);
      for (int tx : {1, plan.nBlockTilesX})
        for (int ty : {1, plan.nBlockTilesY}) {
          const halvex::TileCut cut = halvex::TileOf(plan, bx, by, tx, ty);
          if (!cut.bSkipped && (cut.number < 1 || cut.number > plan.nTilesX * plan.nTilesY)) __builtin_trap();
        }
    }
  return 0;
}
