/*
 * Writes a run's manifest as JSON, a whole one or the shorter one of a run still going, writes a
 * CSV of its tiles, and reads a JSON manifest back with checks. The writers pass text through a
 * Sink into a ReplacingFile, which is committed only after the Sink finishes without an error. The
 * reader feeds the descriptor's bytes through FileChars and FileCharIterator to the JSON parser,
 * whose events ManifestSax turns into a tree and a stream of single tiles. ReadManifest then
 * recomputes the tile plan from the settings and holds the plan, the settings lines and the tile
 * list against it.
 */
#include "output/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "messages/messages.h"
#include "platform/fileio.h"

namespace halvex {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// These words are what TileOfRecord compares with when a manifest is read back, so a spelling
// changed here must change there too. The fallback is reached only by a value outside the enum,
// and the reader refuses the word it gives.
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

// The stage position of a raster point, in layout units.
double LayoutX(const RunRecord& r, double x) { return x / r.settings.dScale - static_cast<double>(r.settings.fOffsetX); }
double LayoutY(const RunRecord& r, double y) { return y / r.settings.dScale - static_cast<double>(r.settings.fOffsetY); }

// The optional keys are left out when they have nothing to say, and ReadRunDetails leaves its
// field alone for a missing key. The text "disc store" is matched exactly there, so both places
// must agree on it.
ordered Input(const InputFile& f) {
  ordered input = {{"path", f.sPath}, {"bytes", f.nBytes}, {"sha256", HexOf(f.sha256)}};
  if (f.bStore) input["read_from"] = "disc store";
  if (f.sFormat != "text") input["format"] = f.sFormat;
  if (!f.sLayers.empty()) input["layers"] = f.sLayers;
  if (f.bSkipNonCircles) input["skip_non_circles"] = true;
  if (f.dUnitUm > 0) input["unit_um"] = f.dUnitUm;
  // The summary comes as text, so it is parsed back to be nested as an object; put in as it is, it
  // would appear as one quoted string. The ordered type keeps its keys in the order
  // LayoutSummaryJson gave them.
  if (f.layout) input["layout"] = nlohmann::ordered_json::parse(LayoutSummaryJson(*f.layout));
  return input;
}

}  // namespace

// Builds the summary in an ordered object, so the keys come out in the order they are set here.
// The same text serves alone or inside an input's record, where Input parses it again.
std::string LayoutSummaryJson(const LayoutSummary& l) {
  ordered skipped = ordered::object(), others = ordered::object();
  for (const auto& [kind, k] : l.skipped) {
    ordered first = ordered::array();
    // Each position becomes a two-element list, so "first" is a list of pairs such as
    // [[1.5,2.0],[3.0,4.0]].
    for (const Vec2& at : k.first) first.push_back({at.x, at.y});
    skipped[kind] = {{"count", k.nCount}, {"first", first}};
  }
  for (const auto& [kind, n] : l.others) others[kind] = n;
  // The disc count goes in as a double and is therefore dumped with a decimal part: 12 is written
  // as 12.0.
  ordered layout = {{"unit_um", l.unitUm},
                    {"cells", l.nCells},
                    {"top_cells", l.nTopCells},
                    {"discs", static_cast<double>(l.nDiscs)},
                    {"circles_from_polygons", l.nFromPolygons}};
  // The ratios are given only when at least one circle came from a polygon; with none there is
  // nothing to take a minimum or a mean of.
  if (l.nFromPolygons > 0) layout["polygon_area_ratio"] = {{"min", l.minAreaRatio}, {"mean", l.meanAreaRatio}};
  layout["shapes_on_other_layers"] = l.nOtherLayers;
  layout["skipped"] = skipped;
  layout["not_drawn"] = others;
  return layout.dump();
}

namespace {

// The message is in English whatever language the program speaks to its user, so that manifests
// read alike.
ordered ErrorJson(const Error& e) {
  return {{"code", ErrorCodeName(e.code)}, {"message", ErrorText(e, Language::English)}};
}

}  // namespace

namespace {

// The manifest goes to its file in order, a piece at a time, so that its
// memory does not grow with the tiles: pieces gather in a buffer that is
// written whenever it holds a few MiB.
class Sink {
 public:
  // The extra 4096 bytes let the piece that crosses the flush mark fit without the buffer growing,
  // as long as it passes the mark by no more than that.
  explicit Sink(ReplacingFile& file) : file_(file) { buffer_.reserve(kFlushBytes + 4096); }
  void Put(std::string_view text) {
    if (error_) return;
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  // Must be called after the last Put: whatever is below the flush mark is still in the buffer
  // until then, and a small manifest is there entirely.
  Error Finish() {
    Flush();
    return error_;
  }

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{4} << 20;
  void Flush() {
    if (!error_ && !buffer_.empty()) error_ = file_.Write(buffer_);
    // Cleared after a failure as well, so text that can no longer be written does not pile up.
    buffer_.clear();
  }
  ReplacingFile& file_;
  std::string buffer_;
  Error error_;
};

// An indent of -1 gives one line without spaces. With the replace handler, bytes that are not
// valid UTF-8, as a path may hold, become the replacement character; the default handler would
// throw in the middle of writing.
std::string Dump(const ordered& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// One key of the manifest's top level and its value, laid out as a dump of
// the whole object with an indent of 1 lays it out (a value dumped alone is
// one level shallower: each of its line breaks takes a space more).
void PutMember(Sink& out, bool& first, const char* key, const ordered& value) {
  std::string text = Dump(value, 1);
  std::string shifted;
  shifted.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    shifted += c;
    // A line break inside a JSON string is dumped as an escape, so a raw one in the text is always
    // layout and adding a space cannot alter a value.
    if (c == '\n') shifted += ' ';
  }
  out.Put(first ? "\n " : ",\n ");
  out.Put(Dump(ordered(key), -1));
  out.Put(": ");
  out.Put(shifted);
  first = false;
}

// The record of tile `number`, on one line.
ordered TileJson(const RunRecord& r, long long number) {
  const TilePlan& p = r.plan;
  const TileRecord& t = r.tiles[static_cast<std::size_t>(number) - 1];
  const auto [col, row] = TilePlaceOf(p, number);
  const PixelBox w = TileWindowOf(p, col, row);
  // The centre is halved as a double, so an odd sum keeps its half: a window from 0 to 1025 has
  // its centre at raster x 512.5 before LayoutX converts it.
  ordered tile = {{"number", number},
                  {"row", row},
                  {"col", col},
                  {"window", {{"x0", w.x0}, {"y0", w.y0}, {"x1", w.x1}, {"y1", w.y1}}},
                  {"centre", {{"x", LayoutX(r, (w.x0 + w.x1) / 2.0)}, {"y", LayoutY(r, (w.y0 + w.y1) / 2.0)}}},
                  {"status", StatusName(t.status)},
                  {"discs", t.nDiscs}};
  // Size, digest and white count are given for written tiles only. TileOfRecord requires the first
  // two of a tile whose status is "written" and does not look for them on others.
  if (t.status == TileRecord::Status::Written) {
    tile["bytes"] = t.nBytes;
    tile["sha256"] = HexOf(t.sha256);
    tile["white"] = t.nWhite;
  }
  if (t.bEarlierKept) tile["earlier_file_kept"] = true;
  return tile;
}

// `running`: the manifest of a run that has begun, with no tile (see
// WriteRunningManifest).
void PutManifest(Sink& out, const RunRecord& r, const std::string& tool, bool running = false) {
  const OutputSettings& s = r.settings;
  const TilePlan& p = r.plan;
  bool first = true;
  out.Put("{");
  PutMember(out, first, "manifest_version", kManifestVersion);
  PutMember(out, first, "tool", {{"name", tool}, {"version", HALVEX_VERSION}});
  PutMember(out, first, "started", r.sStarted);
  PutMember(out, first, "finished", r.sFinished);
  // The two raw lines of the settings file are recorded beside its path and digest so that
  // SettingsDisagreement can parse them again and compare them with the "settings" member.
  ordered settingsFile = Input(r.settingsFile);
  settingsFile["line1"] = r.settingsText.sLine1;
  settingsFile["line2"] = r.settingsText.sLine2;
  PutMember(out, first, "inputs", {{"circle_list", Input(r.circleList)}, {"settings", settingsFile}});
  PutMember(out, first, "settings",
            {{"layout_width", s.fLayoutWidth}, {"layout_height", s.fLayoutHeight},
             {"ref_pixels", s.fRefPixels},     {"ref_length", s.fRefLength},
             {"offset_x", s.fOffsetX},         {"offset_y", s.fOffsetY},
             {"tile_size", s.nTileSize},       {"margin", s.nMargin},
             {"block_tiles_x", s.nBlockTilesX}, {"block_tiles_y", s.nBlockTilesY},
             {"pixel_size", s.dPixelSize},     {"scale", s.dScale}});
  PutMember(out, first, "plan",
            {{"tiles_x", p.nTilesX},         {"tiles_y", p.nTilesY},         {"blocks_x", p.nBlocksX},
             {"blocks_y", p.nBlocksY},       {"tile_edge", p.nTileEdge},     {"block_width", p.nBlockWidth},
             {"block_height", p.nBlockHeight}});
  PutMember(out, first, "walk", r.walk == WalkKind::Reference ? "reference" : "fast");
  PutMember(out, first, "threads", r.nJobs);
  // The pixel size is given in micrometres as well, by multiplying the size in layout units by the
  // unit: 0.5 units at 2 um each give 1 um. The reader takes the unit and works without the
  // product.
  PutMember(out, first, "tile_format",
            {{"format", TileFormatName(r.format)},
             {"file", "<n>." + std::string(TileSinkOf(r.format).Extension())},
             {"layout_unit_um", r.dLayoutUnitUm},
             {"pixel_size_um", s.dPixelSize * r.dLayoutUnitUm},
             {"pixel_rule", PixelRuleName(s.pixelRule)}});
  // A shard count of 0 means a whole run. The "shard" member is then absent, and the reader tells
  // the two apart by that.
  if (r.nShards > 0) {
    ordered blocks = ordered::array();
    for (const int b : r.shardBlocks) {
      // Blocks are recorded as [bx, by] positions rather than as slots; ReadRunDetails turns each
      // pair back into a slot with BlockSlot.
      const BlockPosition at = BlockAtSlot(p, b);
      blocks.push_back({at.bx, at.by});
    }
    PutMember(out, first, "shard",
              {{"index", r.nShard}, {"count", r.nShards}, {"weight", r.nShardWeight}, {"blocks", blocks}});
  }

  // For a run that has only begun, the outcome in the record is not used as the result: kRunning
  // is put in its place, and ReadManifest accepts such a manifest only with an empty tile list.
  ordered outcome = {{"result", running ? kRunning : OutcomeName(r.outcome)}};
  if (r.outcome == RunRecord::Outcome::Aborted) {
    outcome["stopped_at"] = {{"block_x", r.stoppedAt.bx}, {"block_y", r.stoppedAt.by}, {"tile_row", r.stoppedAt.ty}};
  }
  if (r.error) outcome["error"] = ErrorJson(r.error);
  if (r.firstTileError) outcome["first_failed_tile"] = ErrorJson(r.firstTileError);
  PutMember(out, first, "outcome", outcome);

  // One line a tile: every tile of the plan, or a shard's own.
  out.Put(",\n \"tiles\": [");
  long long notWalked = 0;
  // r.tiles is indexed by the tile's number in the whole plan even for a shard, so the set picks
  // out the shard's own tiles; the others are neither listed nor counted as not walked.
  const BlockSet mine = r.nShards > 0 ? BlockSet(p, r.shardBlocks) : BlockSet(p);
  bool any = false;
  // The `running` test keeps the loop from starting at all, so the list comes out as [] and
  // not_walked as 0.
  for (std::size_t i = 0; !running && i < r.tiles.size(); ++i) {
    const long long number = static_cast<long long>(i) + 1;
    if (!mine.HoldsTile(number)) continue;
    // The break goes before each tile, with a comma from the second on. `any` also decides whether
    // the closing bracket gets a line of its own, so an empty list stays on one line.
    out.Put(any ? ",\n  " : "\n  ");
    out.Put(Dump(TileJson(r, number), -1));
    notWalked += r.tiles[i].status == TileRecord::Status::NotWalked;
    any = true;
  }
  out.Put(any ? "\n ]" : "]");
  PutMember(out, first, "kept_earlier_tiles", r.keptEarlier);
  PutMember(out, first, "totals",
            {{"tiles", r.nTilesTotal},
             {"written", r.nTilesWritten},
             {"blank", r.nTilesBlank},
             {"failed", r.nTilesFailed},
             {"not_walked", notWalked},
             {"replaced", r.nReplaced},
             {"removed", r.nStaleRemoved},
             {"discs", r.nDiscs},
             {"skipped_lines", r.skipped.nCount},
             {"skipped_line_numbers", r.skipped.firstLines}});
  if (r.bFidelity) {
    const FidelitySummary& f = r.fidelity;
    PutMember(out, first, "fidelity",
              {{"discs", f.nDiscs},
               {"no_pixel", f.nNoPixel},
               {"merged", f.nMerged},
               {"area_error",
                {{"min", f.dAreaErrorMin}, {"median", f.dAreaErrorMedian}, {"p99", f.dAreaErrorP99}, {"max", f.dAreaErrorMax}}},
               {"max_centroid_offset_px", f.dMaxCentroidOffset}});
  }
  out.Put("\n}\n");
}

}  // namespace

// Writes the whole manifest but does not commit it: the caller holds `file` and must call Commit
// itself once it is ready, as WriteManifest does at once.
Error StartManifest(ReplacingFile& file, const RunRecord& report, const std::string& tool, const Folder& folder,
                    const std::string& name) {
  if (Error e = folder.StartReplacing(file, name, ErrorCode::ReportWriteFailed)) return e;
  Sink out(file);
  PutManifest(out, report, tool);
  return out.Finish();
}

Error WriteManifest(const RunRecord& report, const std::string& tool, const Folder& folder, const std::string& name) {
  ReplacingFile file;
  if (Error e = StartManifest(file, report, tool, folder, name)) return e;
  return file.Commit();
}

// Does not go through StartManifest, as that one writes the full form with tiles; here PutManifest
// is told to leave them out. The name is always kManifestName.
Error WriteRunningManifest(const RunRecord& report, const std::string& tool, const Folder& folder) {
  ReplacingFile file;
  if (Error e = folder.StartReplacing(file, kManifestName, ErrorCode::ReportWriteFailed)) return e;
  Sink out(file);
  PutManifest(out, report, tool, true);
  if (Error e = out.Finish()) return e;
  return file.Commit();
}

// Gives one row for each entry of r.tiles, with no filter by block, so a shard's CSV also has rows
// for tiles its JSON manifest leaves out. The row format must keep the column order of the header
// line.
Error WriteManifestCsv(const RunRecord& r, const std::string& path) {
  ReplacingFile file;
  if (Error e = file.Open(AT_FDCWD, path, ErrorCode::ReportWriteFailed, true)) return e;
  Sink out(file);
  out.Put("number,row,col,x0,y0,x1,y1,centre_x,centre_y,status,bytes,sha256,white,discs,earlier_file_kept\n");
  char line[512];
  for (std::size_t i = 0; i < r.tiles.size(); ++i) {
    const TileRecord& t = r.tiles[i];
    const long long number = static_cast<long long>(i) + 1;
    const auto [col, row] = TilePlaceOf(r.plan, number);
    const PixelBox w = TileWindowOf(r.plan, col, row);
    const bool written = t.status == TileRecord::Status::Written;
    // The digest's text is a temporary that lives until the end of this full expression, so its
    // pointer holds for the length of the call. Tiles that were not written get 0 bytes, an empty
    // digest and 0 white, which keeps the number of columns the same.
    const int n = std::snprintf(line, sizeof line, "%lld,%d,%d,%lld,%lld,%lld,%lld,%.6f,%.6f,%s,%lld,%s,%lld,%lld,%d\n",
                                number, row, col, static_cast<long long>(w.x0), static_cast<long long>(w.y0),
                                static_cast<long long>(w.x1), static_cast<long long>(w.y1), LayoutX(r, (w.x0 + w.x1) / 2.0),
                                LayoutY(r, (w.y0 + w.y1) / 2.0), StatusName(t.status), written ? t.nBytes : 0LL,
                                written ? HexOf(t.sha256).c_str() : "", written ? t.nWhite : 0LL, t.nDiscs,
                                t.bEarlierKept ? 1 : 0);
    // snprintf returns the length the whole row would have, or a negative number on failure, so
    // the result is clamped to what the buffer can hold: 600 becomes 511, and -1 becomes 0.
    // Without this the view could reach past the buffer.
    out.Put(std::string_view(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1))));
  }
  if (Error e = out.Finish()) return e;
  return file.Commit();
}

namespace {

// A value of the wrong kind or out of range; thrown by the readers below and
// caught by ReadManifest (a conversion out of range would be undefined).
struct BadValue {
  std::string what;
};

// `hi` must not be negative, because it is cast to unsigned for the comparison. A number written
// with a fraction, even 5.0, is a float to the parser and is refused.
long long IntegerOf(const json& v, const std::string& name, long long lo, long long hi) {
  // Asked first because is_number_integer is true for unsigned values too. Comparing before
  // casting matters: 9223372036854775808 fits the unsigned type but not long long, and is refused
  // here rather than turning negative.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(hi) && static_cast<long long>(u) >= lo) return static_cast<long long>(u);
  } else if (v.is_number_integer()) {
    const std::int64_t x = v.get<std::int64_t>();
    if (x >= lo && x <= hi) return x;
  }
  throw BadValue{name + " is not an integer from " + std::to_string(lo) + " to " + std::to_string(hi)};
}

// A missing key makes at() throw a json::exception, not a BadValue, so whoever calls this or the
// readers below must catch both, as ReadManifest does.
long long Integer(const json& j, const char* key, long long lo, long long hi) { return IntegerOf(j.at(key), key, lo, hi); }

double Real(const json& j, const char* key) {
  const json& v = j.at(key);
  if (!v.is_number()) throw BadValue{std::string(key) + " is not a number"};
  return v.get<double>();
}

float Float(const json& j, const char* key) {
  const double d = Real(j, key);
  // Written as a negated <= so that a NaN, which compares false with everything, is refused as
  // well. The check comes before the cast, since 1e300 has no value as a float.
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) {
    throw BadValue{std::string(key) + " is beyond a 32-bit float"};
  }
  return static_cast<float>(d);
}

std::string Text(const json& j, const char* key) {
  const json& v = j.at(key);
  if (!v.is_string()) throw BadValue{std::string(key) + " is not a string"};
  return v.get<std::string>();
}

Error Invalid(const std::string& path, std::string what) {
  Error e;
  e.code = ErrorCode::ManifestInvalid;
  e.sPath = path;
  e.sField = std::move(what);
  return e;
}

// The parts of a manifest that only a merge of shards reads: each is
// optional, but must be sound when present.
Error ReadRunDetails(const json& m, Manifest& manifest, const std::string& path) {
  constexpr long long kLong = std::numeric_limits<long long>::max();
  constexpr long long kInt = std::numeric_limits<int>::max();
  if (const auto tool = m.find("tool"); tool != m.end()) {
    manifest.sTool = Text(*tool, "name");
    manifest.sToolVersion = Text(*tool, "version");
  }
  if (m.contains("started")) manifest.sStarted = Text(m, "started");
  if (m.contains("walk")) manifest.sWalk = Text(m, "walk");
  if (m.contains("threads")) manifest.nThreads = static_cast<int>(Integer(m, "threads", 0, kInt));
  if (const auto inputs = m.find("inputs"); inputs != m.end()) {
    // Reads one input into `f`. Path, size and digest are required once "inputs" is there at all;
    // the rest keep their defaults when absent.
    auto input = [&](const char* key, InputFile& f) {
      const json& i = inputs->at(key);
      f.sPath = Text(i, "path");
      f.nBytes = Integer(i, "bytes", 0, kLong);
      if (!DigestFromHex(Text(i, "sha256"), f.sha256)) throw BadValue{std::string(key) + " has no valid sha256"};
      f.bStore = i.contains("read_from") && Text(i, "read_from") == "disc store";
      if (i.contains("format")) f.sFormat = Text(i, "format");
      if (i.contains("layers")) f.sLayers = Text(i, "layers");
      // Only the JSON value true sets the flag: the number 1 or the text "true" compares unequal
      // and leaves it off, with no complaint.
      f.bSkipNonCircles = i.contains("skip_non_circles") && i.at("skip_non_circles") == true;
      if (i.contains("unit_um")) {
        const json& unit = i.at("unit_um");
        if (!unit.is_number() || !(unit.get<double>() > 0) || !std::isfinite(unit.get<double>())) {
          throw BadValue{std::string(key) + " has a unit_um that is not a positive number"};
        }
        f.dUnitUm = unit.get<double>();
      }
    };
    input("circle_list", manifest.circleList);
    input("settings", manifest.settingsFile);
    const json& settings = inputs->at("settings");
    manifest.settingsText.sLine1 = Text(settings, "line1");
    manifest.settingsText.sLine2 = Text(settings, "line2");
  }
  if (const auto totals = m.find("totals"); totals != m.end()) {
    manifest.nDiscs = Integer(*totals, "discs", 0, kLong);
    manifest.nReplaced = Integer(*totals, "replaced", 0, kLong);
    manifest.skipped.nCount = Integer(*totals, "skipped_lines", 0, kLong);
    const json& lines = totals->at("skipped_line_numbers");
    if (!lines.is_array()) throw BadValue{"skipped_line_numbers is not a list"};
    for (const json& n : lines) manifest.skipped.firstLines.push_back(IntegerOf(n, "skipped_line_numbers", 1, kLong));
  }
  if (const auto shard = m.find("shard"); shard != m.end()) {
    manifest.nShards = static_cast<int>(Integer(*shard, "count", 1, kInt));
    // The count is read first because it is the upper bound of the index: with a count of 4, the
    // index must be from 1 to 4.
    manifest.nShard = static_cast<int>(Integer(*shard, "index", 1, manifest.nShards));
    manifest.nShardWeight = Integer(*shard, "weight", 0, kLong);
    const json& blocks = shard->at("blocks");
    if (!blocks.is_array()) return Invalid(path, "shard.blocks is not a list");
    for (const json& b : blocks) {
      if (!b.is_array() || b.size() != 2) return Invalid(path, "shard.blocks holds a block that is not [bx, by]");
      const long long bx = IntegerOf(b[0], "bx", 1, manifest.plan.nBlocksX);
      const long long by = IntegerOf(b[1], "by", 1, manifest.plan.nBlocksY);
      manifest.shardBlocks.push_back(BlockSlot(manifest.plan, static_cast<int>(bx), static_cast<int>(by)));
    }
  }
  return {};
}

// The settings a manifest gives against the settings file's two lines it
// records, parsed as the settings loader parses them: an empty text when
// they agree, else what does not. A run's settings are its file's, so a
// manifest whose settings say otherwise has been edited, and a reader of it
// (verify, a merge, a check of its tiles) would place its pixels wrongly.
std::string SettingsDisagreement(const Manifest& manifest) {
  const OutputSettings& given = manifest.settings;
  OutputSettings read;
  const int items1 = ParseSettingsLine1(manifest.settingsText.sLine1.c_str(), read);
  const int items2 = ParseSettingsLine2(manifest.settingsText.sLine2.c_str(), read);
  // The scale and pixel size are not items of the two lines but are worked out from them, so this
  // must run before the table below takes its values.
  DeriveScale(read);
  // The parsers return how many numbers they got, so a short line is reported as such instead of
  // as a disagreement over a field it never gave.
  if (items1 < 6) return "inputs.settings.line1 does not give the six numbers of a settings file";
  if (items2 < 4) return "inputs.settings.line2 does not give the four numbers of a settings file";
  // Floats and doubles are written to be read back exactly.
  const struct {
    const char* name;
    double manifest, text;
    int line;
  } fields[] = {
      {"layout_width", given.fLayoutWidth, read.fLayoutWidth, 1},
      {"layout_height", given.fLayoutHeight, read.fLayoutHeight, 1},
      {"ref_pixels", given.fRefPixels, read.fRefPixels, 1},
      {"ref_length", given.fRefLength, read.fRefLength, 1},
      {"offset_x", given.fOffsetX, read.fOffsetX, 1},
      {"offset_y", given.fOffsetY, read.fOffsetY, 1},
      {"tile_size", static_cast<double>(given.nTileSize), static_cast<double>(read.nTileSize), 2},
      {"margin", static_cast<double>(given.nMargin), static_cast<double>(read.nMargin), 2},
      {"block_tiles_x", static_cast<double>(given.nBlockTilesX), static_cast<double>(read.nBlockTilesX), 2},
      {"block_tiles_y", static_cast<double>(given.nBlockTilesY), static_cast<double>(read.nBlockTilesY), 2},
      {"pixel_size", given.dPixelSize, read.dPixelSize, 1},
      {"scale", given.dScale, read.dScale, 1},
  };
  for (const auto& f : fields) {
    if (f.manifest == f.text) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", f.text);
    return std::string("settings.") + f.name + " does not agree with inputs.settings.line" + std::to_string(f.line) +
           ", which gives " + text;
  }
  return {};
}

// A manifest's characters from its descriptor, read a piece at a time and no
// further than `left` bytes: the input of the JSON parser.
class FileChars {
 public:
  FileChars(int fd, long long left) : fd_(fd), left_(left), buffer_(std::size_t{1} << 16) {}
  // The next character, or -1 at the end (or after a failed read).
  int Next() {
    if (pos_ == end_ && !Fill()) return -1;
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would be -1 and pass for
    // the end.
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  int ReadErrno() const { return error_; }

 private:
  // Refills the buffer only when it is used up, since it starts again at position 0. A read cut
  // short by a signal is tried again; the end of the file and a failure both return false, and
  // only the failure sets error_.
  bool Fill() {
    while (left_ > 0) {
      const auto want = static_cast<std::size_t>(std::min<long long>(left_, static_cast<long long>(buffer_.size())));
      const ssize_t n = ::read(fd_, buffer_.data(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      left_ -= n;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    return false;
  }
  int fd_;
  long long left_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  int error_ = 0;
};

// An input iterator over FileChars, for nlohmann's parser.
class FileCharIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  FileCharIterator() = default;
  // Reads the first character at once, so that the iterator can be dereferenced before it is
  // advanced; for an empty file it equals the end straight away.
  explicit FileCharIterator(FileChars* chars) : chars_(chars) { Advance(); }
  const char& operator*() const { return c_; }
  FileCharIterator& operator++() {
    Advance();
    return *this;
  }
  // Compares only whether both are at the end, which is all a loop up to the end needs; two
  // iterators at different places in the text count as equal.
  bool operator==(const FileCharIterator& other) const { return AtEnd() == other.AtEnd(); }
  bool operator!=(const FileCharIterator& other) const { return !(*this == other); }

 private:
  bool AtEnd() const { return chars_ == nullptr; }
  void Advance() {
    const int c = chars_ ? chars_->Next() : -1;
    if (c < 0) {
      chars_ = nullptr;
    } else {
      c_ = static_cast<char>(c);
    }
  }
  FileChars* chars_ = nullptr;
  char c_ = 0;
};

// Builds the manifest's JSON as nlohmann's DOM parser would, but for the
// elements of the top-level "tiles" list: each of those is built alone,
// handed to `onTile` and dropped, so the memory grows with what the caller
// keeps of the tiles, not with the text.
class ManifestSax {
 public:
  explicit ManifestSax(std::function<bool(const json& tile)> onTile) : onTile_(std::move(onTile)) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return Put(v); }
  bool string(json::string_t& v) { return Put(std::move(v)); }
  bool binary(json::binary_t&) { return Fail("it holds binary data"); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool key(json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return Fail(std::string("not JSON: ") + e.what());
  }

  json& Root() { return root_; }
  const std::string& Problem() const { return problem_; }

 private:
  struct Level {
    // Points into root_ or tile_. It stays good because a container gains an element only while it
    // is the top level, when no deeper level points into it.
    json* value;
    std::string key;       // of the member being read, in an object
    bool bTiles = false;   // the top-level "tiles" list
    bool bTile = false;    // one of its elements
  };
  static constexpr std::size_t kDeepest = 64;

  // Keeps the first problem only, so a later report cannot cover the cause.
  bool Fail(std::string what) {
    if (problem_.empty()) problem_ = std::move(what);
    return false;
  }
  // Where a value read now goes, made in its parent; nullptr for a tile.
  json* Place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Level& parent = stack_.back();
    // A tile goes to tile_ and not into the list, so "tiles" stays in the tree as an empty array.
    // ReadManifest relies on that when it checks that the list is there.
    if (parent.bTiles) {
      tile_ = std::move(v);
      return nullptr;
    }
    if (parent.value->is_object()) {
      // A key that occurs twice in an object has its earlier value overwritten, so the last one
      // counts.
      json& slot = (*parent.value)[parent.key];
      slot = std::move(v);
      return &slot;
    }
    parent.value->push_back(std::move(v));
    return &parent.value->back();
  }
  // A plain value directly in the tile list is finished at once and is handed over here;
  // TileOfRecord then refuses it for not being an object. When onTile_ refuses, its caller holds
  // the reason.
  bool Put(json&& v) {
    const bool tile = !stack_.empty() && stack_.back().bTiles;
    Place(std::move(v));
    return !tile || onTile_(tile_) || Fail("");
  }
  bool Open(json&& container) {
    // Bounds the levels a text can open: with 64 already open, the next bracket ends the parse.
    if (stack_.size() >= kDeepest) return Fail("it nests deeper than a manifest does");
    const bool tile = !stack_.empty() && stack_.back().bTiles;
    // One open level means that the parent is the root, so a "tiles" key deeper down is built like
    // anything else.
    const bool tiles = stack_.size() == 1 && stack_.back().key == "tiles" && container.is_array();
    json* at = Place(std::move(container));
    // Place gives no pointer for a tile, so its level is pointed at tile_, and the members read
    // next are built in there.
    stack_.push_back(Level{tile ? &tile_ : at, {}, tiles, tile});
    return true;
  }
  bool Close() {
    // The flag is copied before the level is removed, and the tile is handed over only when its
    // own bracket closes, not those of objects inside it such as its window.
    const bool tile = stack_.back().bTile;
    stack_.pop_back();
    if (!tile) return true;
    const bool kept = onTile_(tile_);
    tile_ = json();
    return kept || Fail("");
  }

  std::function<bool(const json&)> onTile_;
  json root_;
  json tile_;
  std::vector<Level> stack_;
  std::string problem_;
};

// What a tile's record says, before it is checked against the plan.
ManifestTile TileOfRecord(const json& t) {
  constexpr long long kLong = std::numeric_limits<long long>::max();
  constexpr long long kInt = std::numeric_limits<int>::max();
  if (!t.is_object()) throw BadValue{"tiles holds a record that is not an object"};
  ManifestTile tile;
  tile.nNumber = Integer(t, "number", 1, kLong);
  const std::string which = "tile " + std::to_string(tile.nNumber);
  tile.nRow = static_cast<int>(Integer(t, "row", 1, kInt));
  tile.nCol = static_cast<int>(Integer(t, "col", 1, kInt));
  const std::string status = Text(t, "status");
  if (status == "written") {
    tile.status = TileRecord::Status::Written;
    tile.nBytes = Integer(t, "bytes", 0, kLong);
    if (!DigestFromHex(Text(t, "sha256"), tile.sha256)) throw BadValue{which + " has no valid sha256"};
  } else if (status == "blank") {
    tile.status = TileRecord::Status::Blank;
  } else if (status == "failed") {
    tile.status = TileRecord::Status::Failed;
  } else if (status == "not-walked") {
    tile.status = TileRecord::Status::NotWalked;
  } else {
    throw BadValue{which + " has the status \"" + status + "\""};
  }
  if (t.contains("discs")) tile.nDiscs = Integer(t, "discs", 0, kLong);
  if (t.contains("white")) tile.nWhite = Integer(t, "white", 0, kLong);
  const auto kept = t.find("earlier_file_kept");
  // Lenient where the other fields are strict: a value that is not a boolean counts as false.
  tile.bEarlierKept = kept != t.end() && kept->is_boolean() && kept->get<bool>();
  return tile;
}

// The tiles a manifest must list, in number order: every tile of the plan
// for a run, only those of its blocks for a shard.
std::vector<long long> TilesListedBy(const Manifest& m) {
  return (m.nShards == 0 ? BlockSet(m.plan) : BlockSet(m.plan, m.shardBlocks)).TileNumbers();
}

}  // namespace

// Checks go from the outside in: file size, JSON, version, settings, plan, then the parts that
// need the plan. `manifest` is cleared first and filled along the way, so after an error it may be
// partly filled and should not be used.
Error ReadManifest(const Folder& folder, const std::string& name, Manifest& manifest, std::size_t maxBytes) {
  manifest = Manifest{};
  const std::string path = folder.PathOf(name);
  int fd = -1;
  long long size = 0;
  if (Error e = folder.OpenRegular(name, ErrorCode::ManifestUnreadable, fd, size)) return e;
  FileChars chars(fd, size);
  // Closes the descriptor on every return below, including the refusal for size that follows.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Judged by the file's size before anything is parsed, so a file over the bound costs no more
  // than opening it.
  if (static_cast<unsigned long long>(size) > maxBytes) {
    // Read whole, it would take more than the bound allows: say the bound.
    return Error::MemoryBoundIndex(size, static_cast<long long>(std::min<std::size_t>(maxBytes, std::size_t{1} << 62)),
                                   Error::Needs::Manifest, 0);
  }

  // The tiles as they come, kept in a compact form and checked once the
  // plan is known.
  std::string tileProblem;
  // Exceptions are caught here, inside the callback, and turned into a false that stops the
  // parser, so a bad tile ends the read at once with its own message.
  ManifestSax sax([&](const json& t) {
    try {
      manifest.tiles.push_back(TileOfRecord(t));
      return true;
    } catch (const BadValue& e) {
      tileProblem = e.what;
    } catch (const json::exception& e) {
      tileProblem = e.what();
    }
    return false;
  });
  const bool parsed = json::sax_parse(FileCharIterator(&chars), FileCharIterator(), &sax);
  // The order of these three tests matters. A failed read looks to the parser like a text that
  // ends too soon, and a refused tile also makes the parse return false, so the more exact cause
  // is asked for first.
  if (chars.ReadErrno()) return SystemError(ErrorCode::ManifestUnreadable, path, chars.ReadErrno());
  if (!tileProblem.empty()) return Invalid(path, tileProblem);
  if (!parsed) return Invalid(path, sax.Problem().empty() ? "not JSON" : sax.Problem());
  const json& m = sax.Root();
  if (!m.is_object()) return Invalid(path, "not a JSON object");
  try {
    constexpr long long kInt = std::numeric_limits<int>::max();
    manifest.nVersion = static_cast<int>(Integer(m, "manifest_version", 0, kInt));
    if (manifest.nVersion != kManifestVersion) {
      return Invalid(path, "manifest_version " + std::to_string(manifest.nVersion) + " is not 1");
    }
    manifest.sOutcome = Text(m.at("outcome"), "result");
    const bool running = manifest.sOutcome == kRunning;
    if (!running && manifest.sOutcome != "completed" && manifest.sOutcome != "aborted" &&
        manifest.sOutcome != "failed") {
      return Invalid(path, "its outcome is \"" + manifest.sOutcome + "\"");
    }
    const json& s = m.at("settings");
    OutputSettings& st = manifest.settings;
    st.fLayoutWidth = Float(s, "layout_width");
    st.fLayoutHeight = Float(s, "layout_height");
    st.fRefPixels = Float(s, "ref_pixels");
    st.fRefLength = Float(s, "ref_length");
    st.fOffsetX = Float(s, "offset_x");
    st.fOffsetY = Float(s, "offset_y");
    // The bounds are those of an int, -2147483648 to 2147483647, and only make the cast exact;
    // whether the values make sense is left to CheckTilePlan.
    st.nTileSize = static_cast<int>(Integer(s, "tile_size", -kInt - 1, kInt));
    st.nMargin = static_cast<int>(Integer(s, "margin", -kInt - 1, kInt));
    st.nBlockTilesX = static_cast<int>(Integer(s, "block_tiles_x", -kInt - 1, kInt));
    st.nBlockTilesY = static_cast<int>(Integer(s, "block_tiles_y", -kInt - 1, kInt));
    st.dPixelSize = Real(s, "pixel_size");
    st.dScale = Real(s, "scale");
    // The plan is always computed from the settings, never taken from the file. The file's own
    // figures are only compared with it, and the block counts not even that.
    manifest.plan = ComputeTilePlan(st);
    if (CheckTilePlan(st, manifest.plan)) return Invalid(path, "its settings do not give a sound tile plan");
    const json& p = m.at("plan");
    if (Integer(p, "tiles_x", 0, kInt) != manifest.plan.nTilesX || Integer(p, "tiles_y", 0, kInt) != manifest.plan.nTilesY ||
        Integer(p, "tile_edge", 0, kInt) != manifest.plan.nTileEdge) {
      return Invalid(path, "its plan does not follow from its settings");
    }
    // Manifests from before the tile formats describe BMP tiles.
    if (const auto format = m.find("tile_format"); format != m.end()) {
      const std::string name = Text(*format, "format");
      if (!TileFormatNamed(name, manifest.format)) return Invalid(path, "its tile format \"" + name + "\" is unknown");
      manifest.dLayoutUnitUm = Real(*format, "layout_unit_um");
      if (!(manifest.dLayoutUnitUm > 0) || !std::isfinite(manifest.dLayoutUnitUm)) {
        return Invalid(path, "its layout unit is not a positive number");
      }
      // Manifests from before the centre rule drew by the classic one.
      if (const auto rule = format->find("pixel_rule"); rule != format->end()) {
        const std::string ruleName = Text(*format, "pixel_rule");
        if (!PixelRuleNamed(ruleName, st.pixelRule)) {
          return Invalid(path, "its pixel rule \"" + ruleName + "\" is unknown");
        }
      }
    }
    if (const auto kept = m.find("kept_earlier_tiles"); kept != m.end()) {
      if (!kept->is_array()) return Invalid(path, "kept_earlier_tiles is not a list");
      for (const json& n : *kept) {
        manifest.keptEarlier.push_back(IntegerOf(n, "kept_earlier_tiles", 1, std::numeric_limits<long long>::max()));
      }
    }
    // Must come after the plan, which the shard's blocks need, and before the comparison below,
    // which uses the settings lines read here.
    if (Error e = ReadRunDetails(m, manifest, path)) return e;
    if (m.contains("inputs")) {
      if (std::string wrong = SettingsDisagreement(manifest); !wrong.empty()) return Invalid(path, std::move(wrong));
    }
    if (!m.contains("tiles") || !m.at("tiles").is_array()) return Invalid(path, "it has no list of tiles");
    // Every tile it must list, in number order, each where its number puts
    // it: a record whose row and column disagree with its number is not
    // one this program wrote.
    if (running) {
      if (!manifest.tiles.empty()) return Invalid(path, "it is a running run's and lists tiles");
      return {};
    }
    const std::vector<long long> listed = TilesListedBy(manifest);
    // With the sizes equal, the loop below can use one index for both lists.
    if (manifest.tiles.size() != listed.size()) {
      return Invalid(path, manifest.nShards > 0 ? "it does not list every tile of its shard's blocks"
                                                : "it does not list every tile of its plan");
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const ManifestTile& t = manifest.tiles[i];
      // Comparing with the expected number at the same place finds a missing, repeated or
      // misplaced tile in one pass.
      if (t.nNumber != listed[i]) {
        return Invalid(path, manifest.nShards > 0 ? "its tiles are not those of its blocks in number order"
                                                  : "its tiles are not numbered 1, 2, 3 ...");
      }
      const auto [col, row] = TilePlaceOf(manifest.plan, t.nNumber);
      if (t.nRow != row || t.nCol != col) {
        return Invalid(path, "tile " + std::to_string(t.nNumber) + " gives row " + std::to_string(t.nRow) +
                                 " and column " + std::to_string(t.nCol) + ", where its number puts it at row " +
                                 std::to_string(row) + ", column " + std::to_string(col));
      }
    }
  } catch (const BadValue& e) {
    return Invalid(path, e.what);
  } catch (const json::exception& e) {
    return Invalid(path, e.what());
  }
  return {};
}

}  // namespace halvex
