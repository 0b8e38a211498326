#include "output/manifest.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/fileio.h"

namespace halvex {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

const char* StatusName(TileRecord::Status status) {
  switch (status) {
    case TileRecord::Status::NotWalked: return "not-walked";
    case TileRecord::Status::Blank: return "blank";
    case TileRecord::Status::Written: return "written";
    case TileRecord::Status::Failed: return "failed";
  }
  return "unknown";
}

namespace {

const char* OutcomeName(RunReport::Outcome outcome) {
  switch (outcome) {
    case RunReport::Outcome::NotRun: return "not-run";
    case RunReport::Outcome::Completed: return "completed";
    case RunReport::Outcome::Aborted: return "aborted";
    case RunReport::Outcome::Failed: return "failed";
  }
  return "unknown";
}

// The stage position of a raster point, in layout units.
double LayoutX(const RunReport& r, double x) { return x / r.settings.dScale - static_cast<double>(r.settings.fOffsetX); }
double LayoutY(const RunReport& r, double y) { return y / r.settings.dScale - static_cast<double>(r.settings.fOffsetY); }

ordered Input(const InputFile& f) { return {{"path", f.sPath}, {"bytes", f.nBytes}, {"sha256", HexOf(f.sha256)}}; }

ordered ErrorJson(const Error& e) {
  return {{"code", ErrorCodeName(e.code)}, {"message", ErrorText(e, Language::English)}};
}

}  // namespace

std::string ManifestJson(const RunReport& r, const TileJob& job) {
  const OutputSettings& s = r.settings;
  const TilePlan& p = r.plan;
  ordered m;
  m["manifest_version"] = kManifestVersion;
  m["tool"] = {{"name", job.sTool}, {"version", HALVEX_VERSION}};
  m["started"] = r.sStarted;
  m["finished"] = r.sFinished;
  ordered settingsFile = Input(r.settingsFile);
  settingsFile["line1"] = r.settingsText.sLine1;
  settingsFile["line2"] = r.settingsText.sLine2;
  m["inputs"] = {{"circle_list", Input(r.circleList)}, {"settings", settingsFile}};
  m["settings"] = {{"layout_width", s.fLayoutWidth}, {"layout_height", s.fLayoutHeight},
                   {"ref_pixels", s.fRefPixels},     {"ref_length", s.fRefLength},
                   {"offset_x", s.fOffsetX},         {"offset_y", s.fOffsetY},
                   {"tile_size", s.nTileSize},       {"margin", s.nMargin},
                   {"block_tiles_x", s.nBlockTilesX}, {"block_tiles_y", s.nBlockTilesY},
                   {"pixel_size", s.dPixelSize},     {"scale", s.dScale}};
  m["plan"] = {{"tiles_x", p.nTilesX},         {"tiles_y", p.nTilesY},         {"blocks_x", p.nBlocksX},
               {"blocks_y", p.nBlocksY},       {"tile_edge", p.nTileEdge},     {"block_width", p.nBlockWidth},
               {"block_height", p.nBlockHeight}};
  m["walk"] = r.walk == WalkKind::Reference ? "reference" : "fast";
  m["threads"] = r.nJobs;

  ordered outcome = {{"result", OutcomeName(r.outcome)}};
  if (r.outcome == RunReport::Outcome::Aborted) {
    outcome["stopped_at"] = {{"block_x", r.stoppedAt.bx}, {"block_y", r.stoppedAt.by}, {"tile_row", r.stoppedAt.ty}};
  }
  if (r.error) outcome["error"] = ErrorJson(r.error);
  if (r.firstTileError) outcome["first_failed_tile"] = ErrorJson(r.firstTileError);
  m["outcome"] = outcome;

  // One line a tile, spliced in below.
  std::string tiles = "[";
  long long notWalked = 0;
  for (std::size_t i = 0; i < r.tiles.size(); ++i) {
    const TileRecord& t = r.tiles[i];
    const long long number = static_cast<long long>(i) + 1;
    const int row = static_cast<int>((number - 1) / p.nTilesX) + 1, col = static_cast<int>((number - 1) % p.nTilesX) + 1;
    const TileWindow w = TileWindowOf(p, col, row);
    ordered tile = {{"number", number},
                 {"row", row},
                 {"col", col},
                 {"window", {{"x0", w.x0}, {"y0", w.y0}, {"x1", w.x1}, {"y1", w.y1}}},
                 {"centre", {{"x", LayoutX(r, (w.x0 + w.x1) / 2.0)}, {"y", LayoutY(r, (w.y0 + w.y1) / 2.0)}}},
                 {"status", StatusName(t.status)},
                 {"discs", t.nDiscs}};
    if (t.status == TileRecord::Status::Written) {
      tile["bytes"] = t.nBytes;
      tile["sha256"] = HexOf(t.sha256);
      tile["white"] = t.nWhite;
    }
    if (t.bEarlierKept) tile["earlier_file_kept"] = true;
    notWalked += t.status == TileRecord::Status::NotWalked;
    tiles += i ? ",\n  " : "\n  ";
    tiles += tile.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  tiles += r.tiles.empty() ? "]" : "\n ]";
  m["tiles"] = "@tiles@";
  m["kept_earlier_tiles"] = r.keptEarlier;
  m["totals"] = {{"tiles", r.nTilesTotal},
                 {"written", r.nTilesWritten},
                 {"blank", r.nTilesBlank},
                 {"failed", r.nTilesFailed},
                 {"not_walked", notWalked},
                 {"replaced", r.nReplaced},
                 {"removed", r.nStaleRemoved},
                 {"discs", r.nDiscs},
                 {"skipped_lines", r.skipped.nCount},
                 {"skipped_line_numbers", r.skipped.firstLines}};
  if (r.bFidelity) {
    const FidelitySummary& f = r.fidelity;
    m["fidelity"] = {{"discs", f.nDiscs},
                     {"no_pixel", f.nNoPixel},
                     {"merged", f.nMerged},
                     {"area_error", {{"min", f.dAreaErrorMin}, {"median", f.dAreaErrorMedian}, {"p99", f.dAreaErrorP99}, {"max", f.dAreaErrorMax}}},
                     {"max_centroid_offset_px", f.dMaxCentroidOffset}};
  }
  std::string text = m.dump(1, ' ', false, json::error_handler_t::replace);
  text.replace(text.find("\"@tiles@\""), 9, tiles);
  return text + "\n";
}

Error WriteManifest(const RunReport& report, const TileJob& job) {
  const std::string text = ManifestJson(report, job);
  return WriteReportFile(job.sFolder + "/" + kManifestName,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Error WriteManifestCsv(const RunReport& r, const std::string& path) {
  std::string text = "number,row,col,x0,y0,x1,y1,centre_x,centre_y,status,bytes,sha256,white,discs,earlier_file_kept\n";
  char line[512];
  for (std::size_t i = 0; i < r.tiles.size(); ++i) {
    const TileRecord& t = r.tiles[i];
    const long long number = static_cast<long long>(i) + 1;
    const int row = static_cast<int>((number - 1) / r.plan.nTilesX) + 1;
    const int col = static_cast<int>((number - 1) % r.plan.nTilesX) + 1;
    const TileWindow w = TileWindowOf(r.plan, col, row);
    const bool written = t.status == TileRecord::Status::Written;
    std::snprintf(line, sizeof line, "%lld,%d,%d,%lld,%lld,%lld,%lld,%.6f,%.6f,%s,%lld,%s,%lld,%lld,%d\n", number, row,
                  col, w.x0, w.y0, w.x1, w.y1, LayoutX(r, (w.x0 + w.x1) / 2.0), LayoutY(r, (w.y0 + w.y1) / 2.0),
                  StatusName(t.status), written ? t.nBytes : 0LL, written ? HexOf(t.sha256).c_str() : "",
                  written ? t.nWhite : 0LL, t.nDiscs, t.bEarlierKept ? 1 : 0);
    text += line;
  }
  return WriteReportFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

Error Invalid(const std::string& path, std::string what) {
  Error e;
  e.code = ErrorCode::ManifestInvalid;
  e.sPath = path;
  e.sField = std::move(what);
  return e;
}

}  // namespace

Error ReadManifest(const std::string& folder, Manifest& manifest) {
  manifest = Manifest{};
  const std::string path = folder + "/" + kManifestName;
  std::vector<std::uint8_t> bytes;
  if (Error e = ReadWholeFile(path, ErrorCode::ManifestUnreadable, bytes)) return e;
  const json m = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (m.is_discarded() || !m.is_object()) return Invalid(path, "not JSON");
  try {
    manifest.nVersion = m.at("manifest_version").get<int>();
    if (manifest.nVersion != kManifestVersion) {
      return Invalid(path, "manifest_version " + std::to_string(manifest.nVersion) + " is not 1");
    }
    manifest.sOutcome = m.at("outcome").at("result").get<std::string>();
    const json& s = m.at("settings");
    OutputSettings& st = manifest.settings;
    st.fLayoutWidth = s.at("layout_width").get<float>();
    st.fLayoutHeight = s.at("layout_height").get<float>();
    st.fRefPixels = s.at("ref_pixels").get<float>();
    st.fRefLength = s.at("ref_length").get<float>();
    st.fOffsetX = s.at("offset_x").get<float>();
    st.fOffsetY = s.at("offset_y").get<float>();
    st.nTileSize = s.at("tile_size").get<int>();
    st.nMargin = s.at("margin").get<int>();
    st.nBlockTilesX = s.at("block_tiles_x").get<int>();
    st.nBlockTilesY = s.at("block_tiles_y").get<int>();
    st.dPixelSize = s.at("pixel_size").get<double>();
    st.dScale = s.at("scale").get<double>();
    manifest.plan = ComputeTilePlan(st);
    if (CheckTilePlan(st, manifest.plan)) return Invalid(path, "its settings do not give a sound tile plan");
    const json& p = m.at("plan");
    if (p.at("tiles_x").get<long long>() != manifest.plan.nTilesX ||
        p.at("tiles_y").get<long long>() != manifest.plan.nTilesY ||
        p.at("tile_edge").get<long long>() != manifest.plan.nTileEdge) {
      return Invalid(path, "its plan does not follow from its settings");
    }
    const long long total = static_cast<long long>(manifest.plan.nTilesX) * manifest.plan.nTilesY;
    const json& tiles = m.at("tiles");
    if (!tiles.is_array() || static_cast<long long>(tiles.size()) != total) {
      return Invalid(path, "it does not list every tile of its plan");
    }
    manifest.tiles.reserve(tiles.size());
    for (const json& t : tiles) {
      ManifestTile tile;
      tile.nNumber = t.at("number").get<long long>();
      if (tile.nNumber != static_cast<long long>(manifest.tiles.size()) + 1) {
        return Invalid(path, "its tiles are not numbered 1, 2, 3 ...");
      }
      tile.nRow = t.at("row").get<int>();
      tile.nCol = t.at("col").get<int>();
      const std::string status = t.at("status").get<std::string>();
      if (status == "written") {
        tile.status = TileRecord::Status::Written;
        tile.nBytes = t.at("bytes").get<long long>();
        if (!DigestFromHex(t.at("sha256").get<std::string>(), tile.sha256)) {
          return Invalid(path, "tile " + std::to_string(tile.nNumber) + " has no valid sha256");
        }
      } else if (status == "blank") {
        tile.status = TileRecord::Status::Blank;
      } else if (status == "failed") {
        tile.status = TileRecord::Status::Failed;
      } else if (status == "not-walked") {
        tile.status = TileRecord::Status::NotWalked;
      } else {
        return Invalid(path, "tile " + std::to_string(tile.nNumber) + " has the status \"" + status + "\"");
      }
      tile.bEarlierKept = t.value("earlier_file_kept", false);
      manifest.tiles.push_back(tile);
    }
    manifest.keptEarlier = m.value("kept_earlier_tiles", std::vector<long long>{});
  } catch (const json::exception& e) {
    return Invalid(path, e.what());
  }
  return {};
}

}  // namespace halvex
