// The stage job file against positions and orders worked out by hand for a
// small plan, and its two files read back by other means.
#include "output/stagefile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "output/tileplan.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The small plan all the tests share:
//   5 layout units over 4 pixels: 1.25 units a pixel (exact in float), so
//   0.8 px a unit; a layout of 370 x 490 units is a raster of 296 x 392 px,
//   in tiles of 100 px: 3 columns and 4 rows, each window 116 px (margin 8).
// A tile's window runs from (col - 1) * 100 - 8 to col * 100 + 8 across and,
// for row r (from the top), from (4 - r) * 100 - 8 to (5 - r) * 100 + 8 up;
// its centre in pixels is at x = 50, 150, 250 for columns 1, 2, 3 and at
// y = 350, 250, 150, 50 for rows 1 to 4. At 1.25 units a pixel that is
//   from the raster's corner: x = 62.5, 187.5, 312.5; y = 437.5, 312.5, 187.5, 62.5;
//   in the layout's frame (the offsets 187.5 and -12.5 taken off):
//                             x = -125, 0, 125;      y = 450, 325, 200, 75.
// The tiles (W written, . blank, F failed, n not walked):
//   row 1:  W . W    tiles 1, 3
//   row 2:  . . .    none: a blank row between written ones
//   row 3:  W W F    tiles 7, 8
//   row 4:  n W W    tiles 11, 12
RunRecord SmallRecord() {
  RunRecord r;
  OutputSettings& s = r.settings;
  s.fLayoutWidth = 370;
  s.fLayoutHeight = 490;
  s.fRefPixels = 4;
  s.fRefLength = 5;
  s.fOffsetX = 187.5f;
  s.fOffsetY = -12.5f;
  s.nTileSize = 100;
  s.nMargin = 8;
  s.nBlockTilesX = 2;
  s.nBlockTilesY = 2;
  DeriveScale(s);
  r.plan = ComputeTilePlan(s);
  using Status = TileRecord::Status;
  const Status W = Status::Written, B = Status::Blank, F = Status::Failed, N = Status::NotWalked;
  const std::vector<Status> statuses = {W, B, W, B, B, B, W, W, F, N, W, W};
  r.tiles.resize(statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) r.tiles[i].status = statuses[i];
  return r;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Message(const Error& e) { return ErrorText(e, Language::English); }

// The process locale set for a while, and the earlier one back after.
class ProcessLocale {
 public:
  explicit ProcessLocale(const char* name) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    saved_ = previous ? previous : "C";
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;
  bool Set() const { return set_; }

 private:
  std::string saved_;
  bool set_ = false;
};

TEST(StagePlan, OrderAndPositionsFollowTheOptions) {
  const RunRecord record = SmallRecord();
  // The numbers below hold for this plan only.
  ASSERT_EQ(record.plan.nTilesX, 3);
  ASSERT_EQ(record.plan.nTilesY, 4);
  ASSERT_EQ(record.plan.nTileEdge, 116);
  ASSERT_EQ(record.settings.dPixelSize, 1.25);

  struct Expected {
    long long number;
    int row, col;
    double x, y;
  };
  struct Case {
    const char* name;
    StageOptions options;
    std::vector<Expected> tiles;  // in exposure order
    double unitUm = 1;            // micrometres in a layout unit, the run's
  };
  const std::vector<Case> cases = {
      {"rows from the top, each from the left; centres in the layout's frame",
       {},
       {{1, 1, 1, -125, 450}, {3, 1, 3, 125, 450}, {7, 3, 1, -125, 200}, {8, 3, 2, 0, 200},
        {11, 4, 2, 0, 75}, {12, 4, 3, 125, 75}}},
      // Row 1 left to right, row 3 right to left, row 4 left to right again:
      // the blank row 2 gives no turn.
      {"serpentine turns after each row with a written tile",
       {.order = StageOrder::Serpentine},
       {{1, 1, 1, -125, 450}, {3, 1, 3, 125, 450}, {8, 3, 2, 0, 200}, {7, 3, 1, -125, 200},
        {11, 4, 2, 0, 75}, {12, 4, 3, 125, 75}}},
      {"corner origin: from the raster's bottom-left, no offsets",
       {.origin = StageOrigin::Corner},
       {{1, 1, 1, 62.5, 437.5}, {3, 1, 3, 312.5, 437.5}, {7, 3, 1, 62.5, 187.5}, {8, 3, 2, 187.5, 187.5},
        {11, 4, 2, 187.5, 62.5}, {12, 4, 3, 312.5, 62.5}}},
      // Column 2's centre lies on the layout's axis: flipped it stays +0.
      {"x flipped about the layout's origin",
       {.bFlipX = true},
       {{1, 1, 1, 125, 450}, {3, 1, 3, -125, 450}, {7, 3, 1, 125, 200}, {8, 3, 2, 0, 200},
        {11, 4, 2, 0, 75}, {12, 4, 3, -125, 75}}},
      {"y flipped about the layout's origin",
       {.bFlipY = true},
       {{1, 1, 1, -125, -450}, {3, 1, 3, 125, -450}, {7, 3, 1, -125, -200}, {8, 3, 2, 0, -200},
        {11, 4, 2, 0, -75}, {12, 4, 3, 125, -75}}},
      {"both flipped about the corner",
       {.origin = StageOrigin::Corner, .bFlipX = true, .bFlipY = true},
       {{1, 1, 1, -62.5, -437.5}, {3, 1, 3, -312.5, -437.5}, {7, 3, 1, -62.5, -187.5},
        {8, 3, 2, -187.5, -187.5}, {11, 4, 2, -187.5, -62.5}, {12, 4, 3, -312.5, -62.5}}},
      {"a millimetre layout: 1000 um a unit",
       {},
       {{1, 1, 1, -125000, 450000}, {3, 1, 3, 125000, 450000}, {7, 3, 1, -125000, 200000},
        {8, 3, 2, 0, 200000}, {11, 4, 2, 0, 75000}, {12, 4, 3, 125000, 75000}},
       1000},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord run = record;
    run.dLayoutUnitUm = c.unitUm;
    const std::vector<StageTile> stage = PlanStage(run, c.options);
    ASSERT_EQ(stage.size(), c.tiles.size());
    for (std::size_t i = 0; i < stage.size(); ++i) {
      SCOPED_TRACE("place " + std::to_string(i + 1));
      const StageTile& t = stage[i];
      const Expected& e = c.tiles[i];
      EXPECT_EQ(t.nOrder, static_cast<long long>(i) + 1);
      EXPECT_EQ(t.nNumber, e.number);
      EXPECT_EQ(t.nRow, e.row);
      EXPECT_EQ(t.nCol, e.col);
      EXPECT_DOUBLE_EQ(t.dXUm, e.x);
      EXPECT_DOUBLE_EQ(t.dYUm, e.y);
      EXPECT_FALSE(std::signbit(t.dXUm) && t.dXUm == 0) << "x is -0";
      EXPECT_FALSE(std::signbit(t.dYUm) && t.dYUm == 0) << "y is -0";
    }
  }
}

TEST(StageNames, AreTheWordsOfTheCommandLine) {
  EXPECT_STREQ(StageOrderName(StageOrder::Rows), "rows");
  EXPECT_STREQ(StageOrderName(StageOrder::Serpentine), "serpentine");
  EXPECT_STREQ(StageOriginName(StageOrigin::Centre), "centre");
  EXPECT_STREQ(StageOriginName(StageOrigin::Corner), "corner");
  EXPECT_STREQ(StageFlipName({}), "none");
  EXPECT_STREQ(StageFlipName({.bFlipX = true}), "x");
  EXPECT_STREQ(StageFlipName({.bFlipY = true}), "y");
  EXPECT_STREQ(StageFlipName({.bFlipX = true, .bFlipY = true}), "xy");
}

TEST(StageCsv, IsTheSameTableUnderACommaDecimalLocale) {
  TempDir dir;
  // Serpentine, x flipped, a nanometre layout (0.001 um a unit): the layout
  // frame's x -125, 0, 125 flipped and in micrometres is 0.125, 0, -0.125;
  // y 450, 200, 75 is 0.45, 0.2, 0.075.
  RunRecord record = SmallRecord();
  record.dLayoutUnitUm = 0.001;
  const std::vector<StageTile> stage = PlanStage(record, {.order = StageOrder::Serpentine, .bFlipX = true});
  const std::string expected =
      "order,number,row,col,x_um,y_um\n"
      "1,1,1,1,0.1250,0.4500\n"
      "2,3,1,3,-0.1250,0.4500\n"
      "3,8,3,2,0.0000,0.2000\n"
      "4,7,3,1,0.1250,0.2000\n"
      "5,11,4,2,0.0000,0.0750\n"
      "6,12,4,3,-0.1250,0.0750\n";
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    const ProcessLocale scope(locale);
    ASSERT_TRUE(scope.Set()) << "the " << locale << " locale is missing (scripts/setup generates it)";
    const std::string path = dir / (std::string(locale) + ".csv");
    const Error e = WriteStageCsv(stage, path);
    ASSERT_FALSE(e) << Message(e);
    EXPECT_EQ(ReadText(path), expected);
  }
}

TEST(StageCsv, RoundsToATenthOfANanometreAndNeverPrintsMinusZero) {
  TempDir dir;
  std::vector<StageTile> tiles(3);
  tiles[0] = {1, 5, 2, 1, -0.0, -0.00004};          // -0, and a negative that rounds to nothing
  tiles[1] = {2, 6, 2, 2, 1.23456, -7.00006};       // the fifth decimal rounds the fourth up
  tiles[2] = {3, 7, 2, 3, 123456.7, -0.00005001};  // past half a unit of the fourth: -0.0001
  const std::string path = dir / "stage.csv";
  const Error e = WriteStageCsv(tiles, path);
  ASSERT_FALSE(e) << Message(e);
  EXPECT_EQ(ReadText(path),
            "order,number,row,col,x_um,y_um\n"
            "1,5,2,1,0.0000,0.0000\n"
            "2,6,2,2,1.2346,-7.0001\n"
            "3,7,2,3,123456.7000,-0.0001\n");
}

TEST(StageJson, ReadsBackWithTheOptionsAndOneLineATile) {
  TempDir dir;
  RunRecord record = SmallRecord();
  record.dLayoutUnitUm = 1000;
  // Serpentine from the corner, both axes flipped, a millimetre layout:
  // corner x 62.5, 187.5, 312.5 and y 437.5, 187.5, 62.5 units, times 1000
  // and negated.
  const StageOptions options{.order = StageOrder::Serpentine,
                             .origin = StageOrigin::Corner,
                             .bFlipX = true,
                             .bFlipY = true};
  const std::vector<StageTile> stage = PlanStage(record, options);
  Folder folder;
  ASSERT_FALSE(folder.Open(dir.Path().string()));
  const Error e = WriteStageJson(record, options, stage, folder);
  ASSERT_FALSE(e) << Message(e);

  const std::string text = ReadText(dir / kStageJsonName);
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"order", "origin", "flip", "layout_unit_um", "pixel_size_um",
                                            "tile_edge_px", "tiles"}));
  EXPECT_EQ(j.at("order"), "serpentine");
  EXPECT_EQ(j.at("origin"), "corner");
  EXPECT_EQ(j.at("flip"), "xy");
  EXPECT_EQ(j.at("layout_unit_um"), 1000.0);
  EXPECT_EQ(j.at("pixel_size_um"), 1250.0);  // 1.25 units a pixel
  EXPECT_EQ(j.at("tile_edge_px"), 116);

  struct Expected {
    long long number;
    int row, col;
    double x, y;
  };
  const std::vector<Expected> expected = {
      {1, 1, 1, -62500, -437500}, {3, 1, 3, -312500, -437500}, {8, 3, 2, -187500, -187500},
      {7, 3, 1, -62500, -187500}, {11, 4, 2, -187500, -62500}, {12, 4, 3, -312500, -62500}};
  const auto& tiles = j.at("tiles");
  ASSERT_TRUE(tiles.is_array());
  ASSERT_EQ(tiles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("place " + std::to_string(i + 1));
    const auto& t = tiles[i];
    std::vector<std::string> tileKeys;
    for (const auto& item : t.items()) tileKeys.push_back(item.key());
    EXPECT_EQ(tileKeys, (std::vector<std::string>{"order", "number", "row", "col", "x_um", "y_um"}));
    EXPECT_EQ(t.at("order"), i + 1);
    EXPECT_EQ(t.at("number"), expected[i].number);
    EXPECT_EQ(t.at("row"), expected[i].row);
    EXPECT_EQ(t.at("col"), expected[i].col);
    EXPECT_DOUBLE_EQ(t.at("x_um").get<double>(), expected[i].x);
    EXPECT_DOUBLE_EQ(t.at("y_um").get<double>(), expected[i].y);
  }

  // Each tile on a line of its own.
  std::size_t tileLines = 0;
  for (std::size_t at = text.find("\n  {"); at != std::string::npos; at = text.find("\n  {", at + 1)) {
    const std::size_t end = text.find('\n', at + 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(nlohmann::ordered_json::parse(text.substr(at + 1, end - at - 1 - (text[end - 1] == ','))),
              tiles.at(tileLines));
    ++tileLines;
  }
  EXPECT_EQ(tileLines, expected.size());
}

TEST(StageFiles, NoWrittenTileGivesTheHeaderAloneAndAnEmptyList) {
  TempDir dir;
  RunRecord record = SmallRecord();
  for (TileRecord& t : record.tiles) t.status = TileRecord::Status::Blank;
  const std::vector<StageTile> stage = PlanStage(record, {.order = StageOrder::Serpentine});
  EXPECT_TRUE(stage.empty());

  const Error csv = WriteStageCsv(stage, dir / "stage.csv");
  ASSERT_FALSE(csv) << Message(csv);
  EXPECT_EQ(ReadText(dir / "stage.csv"), "order,number,row,col,x_um,y_um\n");

  Folder folder;
  ASSERT_FALSE(folder.Open(dir.Path().string()));
  const Error json = WriteStageJson(record, {}, stage, folder);
  ASSERT_FALSE(json) << Message(json);
  const auto j = nlohmann::json::parse(ReadText(dir / kStageJsonName));
  EXPECT_EQ(j.at("tiles"), nlohmann::json::array());
  EXPECT_EQ(j.at("order"), "rows");
}

TEST(StageFiles, AWriteThatCannotBeMadeIsReportWriteFailed) {
  TempDir dir;
  const RunRecord record = SmallRecord();
  const std::vector<StageTile> stage = PlanStage(record, {});
  ASSERT_FALSE(stage.empty());

  // The table under a folder that does not exist.
  const std::string path = dir / "missing/stage.csv";
  const Error csv = WriteStageCsv(stage, path);
  EXPECT_EQ(csv.code, ErrorCode::ReportWriteFailed) << Message(csv);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // The JSON into a folder held open and then removed.
  const std::string gone = dir / "gone";
  fs::create_directory(gone);
  Folder folder;
  ASSERT_FALSE(folder.Open(gone));
  fs::remove(gone);
  const Error json = WriteStageJson(record, {}, stage, folder);
  EXPECT_EQ(json.code, ErrorCode::ReportWriteFailed) << Message(json);
}

}  // namespace
}  // namespace halvex
