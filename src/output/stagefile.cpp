#include "output/stagefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/fileio.h"

namespace halvex {

using ordered = nlohmann::ordered_json;

namespace {

// One axis of a tile's stage position: the raster pixel coordinate of its
// centre in micrometres from the chosen origin, flipped on request. Zero
// comes out as +0 whichever way it was reached, so that no "-0" reaches the
// files.
class Axis {
 public:
  Axis(double scale, double offset, double unitUm, bool flip)
      : scale_(scale), offset_(offset), unitUm_(unitUm), flip_(flip) {}
  double Of(double pixels) const {
    // With the offset, the layout coordinate exactly as the manifest gives
    // a tile's centre; without, the distance from the raster's corner.
    double v = (pixels / scale_ - offset_) * unitUm_;
    if (flip_) v = -v;
    return v == 0 ? 0.0 : v;
  }

 private:
  double scale_, offset_, unitUm_;
  bool flip_;
};

void AppendInteger(std::string& out, long long v) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

// Fixed notation with 4 decimals by to_chars: correctly rounded and the same
// under every locale. Any double takes at most 1 + 309 + 1 + 4 characters.
// A small negative value that rounds to nothing would read "-0.0000"; it
// goes out as "0.0000".
void AppendMicrometres(std::string& out, double v) {
  char text[320];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 4);
  std::string_view digits(text, r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - text) : 0);
  if (digits.size() > 1 && digits.front() == '-' && digits.find_first_not_of("0.", 1) == std::string_view::npos) {
    digits.remove_prefix(1);
  }
  out += digits;
}

std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<StageTile> PlanStage(const RunRecord& record, const StageOptions& options) {
  const TilePlan& plan = record.plan;
  const OutputSettings& s = record.settings;
  std::vector<StageTile> stage;
  if (plan.nTilesX <= 0 || plan.nTilesY <= 0) return stage;
  // A record holds every tile of its plan; one that holds fewer is read as
  // far as it goes.
  const long long listed = std::min(TileCount(plan), static_cast<long long>(record.tiles.size()));
  auto written = [&](long long number) {
    return record.tiles[static_cast<std::size_t>(number) - 1].status == TileRecord::Status::Written;
  };
  long long count = 0;
  for (long long number = 1; number <= listed; ++number) count += written(number);
  stage.reserve(static_cast<std::size_t>(count));

  // The corner origin is the raster's bottom-left, pixel (0, 0); the layout's
  // own origin lies at minus the offsets there.
  const bool centre = options.origin == StageOrigin::Centre;
  const Axis x(s.dScale, centre ? static_cast<double>(s.fOffsetX) : 0.0, record.dLayoutUnitUm, options.bFlipX);
  const Axis y(s.dScale, centre ? static_cast<double>(s.fOffsetY) : 0.0, record.dLayoutUnitUm, options.bFlipY);

  // Serpentine turns after each row that gave the stage something to do:
  // a row with no written tile is passed over without a move along it.
  bool reversed = false;
  std::vector<int> columns;
  for (int row = 1; row <= plan.nTilesY && TileNumberAt(plan, 1, row) <= listed; ++row) {
    columns.clear();
    for (int col = 1; col <= plan.nTilesX; ++col) {
      const long long number = TileNumberAt(plan, col, row);
      if (number <= listed && written(number)) columns.push_back(col);
    }
    if (columns.empty()) continue;
    if (reversed) std::reverse(columns.begin(), columns.end());
    for (const int col : columns) {
      const PixelBox w = TileWindowOf(plan, col, row);
      StageTile tile;
      tile.nOrder = static_cast<long long>(stage.size()) + 1;
      tile.nNumber = TileNumberAt(plan, col, row);
      tile.nRow = row;
      tile.nCol = col;
      tile.dXUm = x.Of(static_cast<double>(w.x0 + w.x1) / 2);
      tile.dYUm = y.Of(static_cast<double>(w.y0 + w.y1) / 2);
      stage.push_back(tile);
    }
    if (options.order == StageOrder::Serpentine) reversed = !reversed;
  }
  return stage;
}

const char* StageOrderName(StageOrder order) {
  switch (order) {
    case StageOrder::Rows: return "rows";
    case StageOrder::Serpentine: return "serpentine";
  }
  return "unknown";
}

const char* StageOriginName(StageOrigin origin) {
  switch (origin) {
    case StageOrigin::Centre: return "centre";
    case StageOrigin::Corner: return "corner";
  }
  return "unknown";
}

const char* StageFlipName(const StageOptions& options) {
  if (options.bFlipX) return options.bFlipY ? "xy" : "x";
  return options.bFlipY ? "y" : "none";
}

namespace {

std::string StageCsvText(const std::vector<StageTile>& tiles) {
  std::string text = "order,number,row,col,x_um,y_um\n";
  // A line is rarely longer than this; the string grows past it if need be.
  text.reserve(text.size() + tiles.size() * 64);
  for (const StageTile& t : tiles) {
    AppendInteger(text, t.nOrder);
    text += ',';
    AppendInteger(text, t.nNumber);
    text += ',';
    AppendInteger(text, t.nRow);
    text += ',';
    AppendInteger(text, t.nCol);
    text += ',';
    AppendMicrometres(text, t.dXUm);
    text += ',';
    AppendMicrometres(text, t.dYUm);
    text += '\n';
  }
  return text;
}

std::string StageJsonText(const RunRecord& record, const StageOptions& options, const std::vector<StageTile>& tiles) {
  // Laid out as the manifest is: the options one to a line, then the tiles
  // one to a line, each built and dumped alone.
  std::string text = "{";
  auto member = [&](const char* key, const ordered& value) {
    text += text.size() == 1 ? "\n \"" : ",\n \"";
    text += key;
    text += "\": ";
    text += value.dump();
  };
  member("order", StageOrderName(options.order));
  member("origin", StageOriginName(options.origin));
  member("flip", StageFlipName(options));
  member("layout_unit_um", record.dLayoutUnitUm);
  member("pixel_size_um", record.settings.dPixelSize * record.dLayoutUnitUm);
  member("tile_edge_px", record.plan.nTileEdge);
  text += ",\n \"tiles\": [";
  text.reserve(text.size() + tiles.size() * 96 + 8);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const StageTile& t = tiles[i];
    text += i == 0 ? "\n  " : ",\n  ";
    text += ordered{{"order", t.nOrder}, {"number", t.nNumber}, {"row", t.nRow},
                    {"col", t.nCol},     {"x_um", t.dXUm},      {"y_um", t.dYUm}}
                .dump();
  }
  text += tiles.empty() ? "]\n}\n" : "\n ]\n}\n";
  return text;
}

}  // namespace

Error WriteStageCsv(const std::vector<StageTile>& tiles, const std::string& path) {
  const std::string text = StageCsvText(tiles);
  return WriteReportFile(path, BytesOf(text));
}

Error WriteStageJson(const RunRecord& record, const StageOptions& options, const std::vector<StageTile>& tiles,
                     const Folder& folder) {
  const std::string text = StageJsonText(record, options, tiles);
  const std::array<std::span<const std::uint8_t>, 1> parts{BytesOf(text)};
  return folder.WriteReplacing(kStageJsonName, parts, ErrorCode::ReportWriteFailed);
}

Error WriteStageFiles(const RunRecord& record, const StageOptions& options, const std::string& csvPath,
                      const Folder& folder) {
  const std::vector<StageTile> tiles = PlanStage(record, options);
  // Both written whole before either is put in place.
  ReplacingFile csv, json;
  if (Error e = csv.Open(AT_FDCWD, csvPath, ErrorCode::ReportWriteFailed, true)) return e;
  if (Error e = csv.Write(StageCsvText(tiles))) return e;
  if (Error e = csv.Seal()) return e;
  if (Error e = folder.StartReplacing(json, kStageJsonName, ErrorCode::ReportWriteFailed)) return e;
  if (Error e = json.Write(StageJsonText(record, options, tiles))) return e;
  if (Error e = json.Seal()) return e;
  if (Error e = csv.Commit()) return e;
  if (Error e = json.Commit()) {
    // One without the other is not a job: the table goes again.
    if (!csv.InPlace()) ::unlink(csvPath.c_str());
    return e;
  }
  return {};
}

}  // namespace halvex
