// The stage job file: for a stage-stepped writer, each written tile's place
// on the stage and the order it is exposed in. A CSV table (--stage) and the
// same as JSON in the folder beside the manifest.
//
// A tile's position is the centre of its window (margins included, so the
// centre of its own square), in micrometres: in the layout's own frame (the
// point the list calls x = 0, y = 0; for a sieve its axis) or from the
// raster's bottom-left corner; x to the right, y up, either axis flipped on
// request. Tiles are exposed row by row from the top row (row 1) down, each
// row from the left; serpentine reverses every other row that holds a
// written tile. Blank, failed and unwalked tiles get no line and no place in
// the order.
#pragma once

#include <string>
#include <vector>

#include "output/runrecord.h"
#include "platform/error.h"
#include "platform/folder.h"

namespace halvex {

// The stage file beside the manifest in the output folder.
inline constexpr const char* kStageJsonName = "halvex-stage.json";

enum class StageOrder { Rows, Serpentine };
enum class StageOrigin { Centre, Corner };

struct StageOptions {
  StageOrder order = StageOrder::Rows;
  StageOrigin origin = StageOrigin::Centre;
  bool bFlipX = false, bFlipY = false;  // x -> -x, y -> -y (about the origin)
};

struct StageTile {
  long long nOrder = 0;  // 1, 2, ... in exposure order
  long long nNumber = 0;
  int nRow = 0, nCol = 0;
  double dXUm = 0, dYUm = 0;
};

// The written tiles of the record in exposure order.
std::vector<StageTile> PlanStage(const RunRecord& record, const StageOptions& options);

// "rows" / "serpentine", "centre" / "corner", and the flips as "none", "x",
// "y" or "xy": the names of the command line and the JSON.
const char* StageOrderName(StageOrder order);
const char* StageOriginName(StageOrigin origin);
const char* StageFlipName(const StageOptions& options);

// The table at `path` (ReportWriteFailed), complete or not there; a path
// that names a device or a pipe is written in place. A header line
// "order,number,row,col,x_um,y_um" and one line a tile, in order;
// positions with 4 decimals (0.1 nm), a point for the decimal whatever
// the locale.
[[nodiscard]] Error WriteStageCsv(const std::vector<StageTile>& tiles, const std::string& path);

// The JSON file in the folder (ReportWriteFailed): the options
// (order, origin, flip, layout_unit_um), the pixel size in micrometres, the
// tile edge in pixels and "tiles": [{order, number, row, col, x_um, y_um}].
[[nodiscard]] Error WriteStageJson(const RunRecord& record, const StageOptions& options,
                                   const std::vector<StageTile>& tiles, const Folder& folder);

// The record's stage job: the table at `csvPath` and the JSON file in the
// folder, both or neither. Each is written whole and synced before either
// is renamed into place; should the second rename fail, the first file goes
// again.
[[nodiscard]] Error WriteStageFiles(const RunRecord& record, const StageOptions& options, const std::string& csvPath,
                                    const Folder& folder);

}  // namespace halvex
