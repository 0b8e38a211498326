// The run manifest against the tiles on disk, read by other means (stb's
// decoder, coreutils' sha256sum), and what re-runs do to the tiles of an
// earlier run.
#include "output/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "output/engine.h"
#include "output/verify.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FilesIn;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::TempDir;
using test::WriteText;

// A missing or malformed file makes the parse throw, which gtest reports as a failure of the
// calling test, so callers need no check of their own.
json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// The digest as coreutils' sha256sum gives it.
std::string Sha256Sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  // The command prints the 64 hex digits, then the file name; reading stops after 64 bytes, so the
  // name stays out of the result. When the command fails the string comes back short or empty and
  // matches no digest.
  char out[65] = {};
  const std::size_t n = std::fread(out, 1, 64, p);
  ::pclose(p);
  return std::string(out, n);
}

// Each test gets a fresh fixture and so its own temporary folder; nothing carries over between
// tests, while runs within one test can share an output folder.
class ManifestTest : public ::testing::Test {
 protected:
  // Writes both inputs to fixed names, overwriting those of an earlier call, and runs the tiles
  // into the named subfolder. Calling it twice with one folder is how a re-run is made. c.txt and
  // s.txt stay behind, and tests that build their own TileJob afterwards rely on that.
  RunReport Run(const std::string& circles, const std::string& settings, const std::string& folder,
                WalkKind walk = WalkKind::Fast) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    TileJob job;
    job.sCircleListPath = dir / "c.txt";
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / folder;
    job.walk = walk;
    job.nJobs = 2;
    return RunTiles(job, observer);
  }

  TempDir dir;
  RunObserver observer;
};

TEST_F(ManifestTest, SeededLayoutAgreesWithTheTilesReadIndependently) {
  // The seed fixes the engine's numbers, but the standard leaves the distributions' algorithm to
  // the library, so the layout may differ between toolchains. The checks below therefore work from
  // the files found, not from fixed counts of written or blank tiles.
  std::mt19937 rng(42);
  // Centres run from -2 to 62 on a layout 60 units wide, so discs can cross its edges or miss it
  // altogether. They still count in totals.discs, which is the number of discs listed, 120.
  std::uniform_real_distribution<float> u(-2, 62), ur(0.3f, 3);
  std::string circles;
  for (int i = 0; i < 120; ++i) {
    circles += std::to_string(u(rng)) + " " + std::to_string(u(rng)) + " " + std::to_string(ur(rng)) + "\n";
    // Hits i = 0, 40 and 80: three lines that are no disc, to be counted as skipped without
    // failing the run.
    if (i % 40 == 0) circles += "not a disc\n";
  }
  // 60 x 60 layout units at 1.5 px each: 90 px, tiles of 16 + 3, blocks 2 x 2.
  const RunReport r = Run(circles, "60 60 3 2 0.5 -0.25\n16 3 2 2\n", "t");
  ASSERT_TRUE(r.Succeeded()) << ErrorText(r.error, Language::English);
  const json m = ReadJson(dir / "t/halvex-run.json");

  EXPECT_EQ(m["manifest_version"], 1);
  EXPECT_EQ(m["tool"]["name"], "halvex-tiles");
  EXPECT_EQ(m["outcome"]["result"], "completed");
  EXPECT_EQ(m["inputs"]["circle_list"]["sha256"], Sha256Sum(dir / "c.txt"));
  EXPECT_EQ(m["inputs"]["circle_list"]["bytes"], fs::file_size(dir / "c.txt"));
  EXPECT_EQ(m["inputs"]["settings"]["sha256"], Sha256Sum(dir / "s.txt"));
  EXPECT_EQ(m["inputs"]["settings"]["line1"], "60 60 3 2 0.5 -0.25");
  EXPECT_EQ(m["inputs"]["settings"]["line2"], "16 3 2 2");
  // The single-precision quotient of the reference, as the settings give it.
  const double scale = 1.0 / static_cast<double>(2.0f / 3.0f);
  // Compared exactly: the float nearest 2/3 is slightly above it, so the scale is about 1.49999996
  // and not 1.5. The centre checks below divide by this same value, since 1.5 would be off by far
  // more than EXPECT_DOUBLE_EQ tolerates.
  EXPECT_EQ(m["settings"]["scale"], scale);
  EXPECT_EQ(m["plan"]["tiles_x"], 6);  // ceil(90 / 16)
  EXPECT_EQ(m["plan"]["tiles_y"], 6);
  EXPECT_EQ(m["plan"]["blocks_x"], 3);
  // The margin lies on both sides: 16 + 2 * 3 = 22.
  EXPECT_EQ(m["plan"]["tile_edge"], 22);
  EXPECT_EQ(m["totals"]["discs"], 120);
  EXPECT_EQ(m["totals"]["skipped_lines"], 3);

  const json& tiles = m["tiles"];
  ASSERT_EQ(tiles.size(), 36u);
  long long written = 0, blank = 0;
  for (const json& t : tiles) {
    const long long n = t["number"];
    const int row = t["row"], col = t["col"];
    // Tiles are numbered from 1 along each row, rows from the top: row 2, column 3 is tile 6 + 3 =
    // 9.
    EXPECT_EQ(n, (row - 1) * 6 + col);
    // The raster window, y up from the bottom-left, margins included.
    const int rb = 6 + 1 - row;
    // The upper bounds are exclusive: column 1 spans -3 to 19, which is 22 px, and column 2 spans
    // 13 to 35, so neighbours share 6 px. Windows at the border reach outside the raster, hence
    // the negative start.
    EXPECT_EQ(t["window"]["x0"], (col - 1) * 16 - 3);
    EXPECT_EQ(t["window"]["x1"], col * 16 + 3);
    // Rows count down and raster y counts up, so the bottom row, 6, has rb = 1 and spans -3 to 19.
    EXPECT_EQ(t["window"]["y0"], (rb - 1) * 16 - 3);
    EXPECT_EQ(t["window"]["y1"], rb * 16 + 3);
    // The stage position of the centre, in layout units.
    EXPECT_DOUBLE_EQ(t["centre"]["x"].get<double>(), ((col - 0.5) * 16) / scale - 0.5);
    // Pixels become layout units by dividing by the scale and then subtracting the offset; the y
    // offset is -0.25, so it is added here.
    EXPECT_DOUBLE_EQ(t["centre"]["y"].get<double>(), ((rb - 0.5) * 16) / scale + 0.25);
    const std::string path = dir / ("t/" + std::to_string(n) + ".bmp");
    // A blank tile has a record but no file. The folder is new, so a file found here could come
    // from this run alone.
    if (t["status"] == "blank") {
      ++blank;
      EXPECT_FALSE(fs::exists(path)) << n;
      continue;
    }
    ++written;
    ASSERT_EQ(t["status"], "written") << n;
    EXPECT_EQ(t["bytes"], fs::file_size(path)) << n;
    EXPECT_EQ(t["sha256"], Sha256Sum(path)) << n;
    test::MonoImage img;
    ASSERT_TRUE(test::DecodeWithStb(path, img));
    long long white = 0;
    // Counts over the whole decoded image, so the manifest's white count has to include the
    // margins.
    for (const auto& line : img.pixels)
      for (bool on : line) white += on;
    EXPECT_EQ(t["white"], white) << n;
    EXPECT_GT(t["discs"].get<long long>(), 0) << n;
  }
  EXPECT_EQ(m["totals"]["written"], written);
  EXPECT_EQ(m["totals"]["blank"], blank);
  // With the assertion on the status above, this shows that a completed run leaves no tile in a
  // third state.
  EXPECT_EQ(written + blank, 36);
}

TEST_F(ManifestTest, DiscsPerTileAsCountedByHandAndTheSameForBothWalks) {
  // A disc in tile 19, one on the border of tiles 19 and 20, one in tile 6.
  const RunReport fast = Run(kExampleDiscs, kExampleSettings, "fast");
  // A folder of its own, so that the second walk neither replaces nor removes tiles of the first.
  const RunReport reference = Run(kExampleDiscs, kExampleSettings, "reference", WalkKind::Reference);
  ASSERT_TRUE(fast.Succeeded());
  ASSERT_TRUE(reference.Succeeded());
  std::map<long long, long long> discs;
  for (std::size_t i = 0; i < fast.tiles.size(); ++i) {
    // Index i holds tile i + 1. Tiles without discs are left out of the map, so the comparison
    // below also proves that the other 21 tiles have none.
    if (fast.tiles[i].nDiscs) discs[static_cast<long long>(i) + 1] = fast.tiles[i].nDiscs;
  }
  // Three discs give four entries in total, because the one on the border is counted in both tiles
  // it touches.
  EXPECT_EQ(discs, (std::map<long long, long long>{{6, 1}, {19, 2}, {20, 1}}));
  // Must hold before the loop, which indexes both vectors by the size of the first.
  ASSERT_EQ(fast.tiles.size(), reference.tiles.size());
  for (std::size_t i = 0; i < fast.tiles.size(); ++i) {
    EXPECT_EQ(fast.tiles[i].status, reference.tiles[i].status) << i + 1;
    EXPECT_EQ(fast.tiles[i].nDiscs, reference.tiles[i].nDiscs) << i + 1;
    EXPECT_EQ(fast.tiles[i].nWhite, reference.tiles[i].nWhite) << i + 1;
    EXPECT_EQ(fast.tiles[i].sha256, reference.tiles[i].sha256) << i + 1;
  }
  EXPECT_EQ(ReadJson(dir / "reference/halvex-run.json")["walk"], "reference");
}

TEST_F(ManifestTest, CsvHasALineATile) {
  WriteText(dir / "c.txt", kExampleDiscs);
  WriteText(dir / "s.txt", kExampleSettings);
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  job.sManifestCsv = dir / "tiles.csv";
  ASSERT_TRUE(RunTiles(job, observer).Succeeded());
  std::ifstream in(dir / "tiles.csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A header and 24 tiles, 6 across and 4 down, so lines[n] is the line of tile n.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0].rfind("number,row,col,x0,y0,x1,y1,", 0), 0u);
  // Tile 19 is (4 - 1) * 6 + 1, the bottom-left one: 1000 px with a margin of 8 gives -8 to 1008
  // both ways. A match of rfind at position 0 means "starts with".
  EXPECT_EQ(lines[19].rfind("19,4,1,-8,-8,1008,1008,", 0), 0u) << lines[19];
  // The size follows from the BMP format: a row of 1016 one-bit pixels is 127 bytes, padded to
  // 128; 1016 rows make 130048, and 62 bytes of headers and palette make 130110.
  EXPECT_NE(lines[19].find(",written,130110," + Sha256Sum(dir / "p/19.bmp") + ","), std::string::npos) << lines[19];
  // A blank tile keeps its columns, with 0 bytes and an empty digest.
  EXPECT_NE(lines[1].find(",blank,0,,"), std::string::npos) << lines[1];
}

// Discs in tiles 1 and 19 instead of 6, 19 and 20.
constexpr const char* kOtherDiscs = "-1250 750 20\n-1250 -750 20\n";

TEST_F(ManifestTest, CompleteReRunReplacesAndRemovesWhatItDidNotWrite) {
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings, "p").Succeeded());
  // The layout has 24 tiles and no manifest mentions 99, so its removal shows that the clean-up
  // goes by the files in the folder, not by the plan or the earlier manifest.
  WriteText(dir / "p/99.bmp", "a tile of a larger layout");
  // The example offsets are 1500 and 1000 at scale 2, so the disc at -1250, 750 lands on pixel
  // 500, 3500, in the top-left tile 1, and the one at -1250, -750 on 500, 500, in tile 19.
  const RunReport r = Run(kOtherDiscs, kExampleSettings, "p");
  ASSERT_TRUE(r.Succeeded());
  // FilesIn leaves out the manifest, which is in the folder too, as the last check reads it.
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"1.bmp", "19.bmp"}));
  EXPECT_EQ(r.nReplaced, 1);      // 19
  EXPECT_EQ(r.nStaleRemoved, 3);  // 6, 20 and 99
  EXPECT_TRUE(r.keptEarlier.empty());
  EXPECT_EQ(ReadJson(dir / "p/halvex-run.json")["totals"]["removed"], 3);
}

TEST_F(ManifestTest, AbortedReRunLeavesTheEarlierSetIntactAndSaysSo) {
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings, "p").Succeeded());
  std::map<std::string, std::vector<std::uint8_t>> before;
  // Holds the tiles without the manifest, which an aborted run does rewrite.
  for (const std::string& name : FilesIn(dir / "p")) before[name] = test::ReadBytes(dir / ("p/" + name));

  // Asks to stop at the first query, before a tile is walked; hence 24 tiles not walked and a stop
  // in row 1.
  struct StopAtOnce : RunObserver {
    bool ShouldStop() override { return true; }
  } stop;
  // Another layout, so that a run which went on would add tile 1 and could not pass unnoticed.
  WriteText(dir / "c.txt", kOtherDiscs);
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  const RunReport r = RunTiles(job, stop);
  EXPECT_EQ(r.outcome, RunReport::Outcome::Aborted);
  for (const auto& [name, bytes] : before) EXPECT_EQ(test::ReadBytes(dir / ("p/" + name)), bytes) << name;
  EXPECT_EQ(FilesIn(dir / "p").size(), before.size());
  // Tile 19 is among them although the new layout has a disc there: the run did not get to replace
  // it.
  EXPECT_EQ(r.keptEarlier, (std::vector<long long>{6, 19, 20}));
  EXPECT_EQ(r.nStaleRemoved, 0);

  const json m = ReadJson(dir / "p/halvex-run.json");
  EXPECT_EQ(m["outcome"]["result"], "aborted");
  EXPECT_EQ(m["outcome"]["stopped_at"]["tile_row"], 1);
  EXPECT_EQ(m["kept_earlier_tiles"], json({6, 19, 20}));
  EXPECT_EQ(m["totals"]["not_walked"], 24);
  for (const json& t : m["tiles"]) {
    const long long n = t["number"];
    EXPECT_EQ(t["status"], "not-walked");
    // The key may be absent from a record, which counts as false.
    EXPECT_EQ(t.value("earlier_file_kept", false), n == 6 || n == 19 || n == 20) << n;
  }
}

// A run refused for its inputs differs from an aborted or failed one: it leaves the earlier
// manifest byte for byte, since that still describes the tiles.
TEST_F(ManifestTest, RefusedReRunsTouchNothingNotEvenTheManifest) {
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings, "p").Succeeded());
  const auto manifest = test::ReadBytes(dir / "p/halvex-run.json");
  EXPECT_EQ(Run(kExampleDiscs, "3000 2000 1 0.5 0 0\n0 8 4 3\n", "p").error.code, ErrorCode::TileSizeNotPositive);
  TileJob job;
  job.sCircleListPath = dir / "gone.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  // The refused run above left its bad settings in s.txt. Restoring them leaves the missing circle
  // list as the one reason for the next refusal.
  WriteText(dir / "s.txt", kExampleSettings);
  EXPECT_EQ(RunTiles(job, observer).error.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"6.bmp", "19.bmp", "20.bmp"}));
  EXPECT_EQ(test::ReadBytes(dir / "p/halvex-run.json"), manifest);
}

TEST_F(ManifestTest, RunThatFailsInItsFolderSaysSoAndKeepsTheEarlierTiles) {
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings, "p").Succeeded());
  // A folder named like tile 1 stands in the way of the new layout's tile 1.
  fs::create_directory(dir / "p/1.bmp");
  const RunReport r = Run(kOtherDiscs, kExampleSettings, "p");
  EXPECT_EQ(r.outcome, RunReport::Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::TileWriteFailed);
  // Tile 19 is written despite the failure of tile 1, so the folder ends up with tiles of both
  // runs, and the manifest has to say which are old.
  EXPECT_EQ(r.nReplaced, 1);  // 19
  EXPECT_EQ(r.keptEarlier, (std::vector<long long>{6, 20}));
  // Tiles 6 and 20 would be stale after a completed run, but a failed one removes nothing. The
  // 1.bmp listed is the folder in the way.
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"1.bmp", "6.bmp", "19.bmp", "20.bmp"}));
  const json m = ReadJson(dir / "p/halvex-run.json");
  EXPECT_EQ(m["outcome"]["result"], "failed");
  EXPECT_EQ(m["outcome"]["error"]["code"], "tile-write-failed");
  EXPECT_EQ(m["tiles"][0]["status"], "failed");
  EXPECT_EQ(m["kept_earlier_tiles"], json({6, 20}));
}

// An Error tests true when it holds a failure, so success is asserted with ASSERT_FALSE. The bound
// of 2^30 is far above the manifests made here and keeps the memory check out of these tests.
Error ReadRunManifest(const std::string& path, Manifest& m) {
  Folder folder;
  if (Error e = folder.Open(path)) return e;
  return ReadManifest(folder, kManifestName, m, std::size_t{1} << 30);
}

TEST_F(ManifestTest, ManifestReadsBackAsWritten) {
  const RunReport r = Run(kExampleDiscs, kExampleSettings, "p");
  Manifest m;
  ASSERT_FALSE(ReadRunManifest(dir / "p", m));
  EXPECT_EQ(m.sOutcome, "completed");
  EXPECT_EQ(m.plan.nTilesX, 6);
  ASSERT_EQ(m.tiles.size(), 24u);
  // Index 18 is tile 19; its digest is compared with the run's own report, so a value altered in
  // writing or reading would show.
  EXPECT_EQ(m.tiles[18].status, TileRecord::Status::Written);
  EXPECT_EQ(m.tiles[18].sha256, r.tiles[18].sha256);
  EXPECT_EQ(m.tiles[18].nBytes, 130110);
  EXPECT_EQ(m.tiles[0].status, TileRecord::Status::Blank);
  // A tile size beyond an int, in an otherwise good manifest.
  std::string good;
  {
    const auto bytes = test::ReadBytes(dir / "p/halvex-run.json");
    good.assign(bytes.begin(), bytes.end());
  }
  std::string bad = good;
  // 17 is the length of the text replaced, which relies on the writer putting one space after the
  // colon. Should that text change, find returns npos and replace throws, so the test cannot pass
  // unedited.
  bad.replace(bad.find("\"tile_size\": 1000"), 17, "\"tile_size\": 1e300");
  WriteText(dir / "p/halvex-run.json", bad);
  EXPECT_EQ(ReadRunManifest(dir / "p", m).code, ErrorCode::ManifestInvalid);

  // Values of the wrong kind or beyond their type are refused, never converted
  // (the first was a fuzzer's find: a conversion out of range).
  for (const char* text : {"{\"manifest_version\": 7}", "{\"manifest_version\": 2222222222222222222222222222212}",
                           "{\"manifest_version\": 1.5}", "{\"manifest_version\": \"1\"}", "[]"}) {
    WriteText(dir / "p/halvex-run.json", text);
    EXPECT_EQ(ReadRunManifest(dir / "p", m).code, ErrorCode::ManifestInvalid) << text;
  }
  WriteText(dir / "p/halvex-run.json", "not json");
  EXPECT_EQ(ReadRunManifest(dir / "p", m).code, ErrorCode::ManifestInvalid);
  fs::remove(dir / "p/halvex-run.json");
  // A manifest that is absent has its own code, apart from one that is present but does not parse
  // or validate.
  EXPECT_EQ(ReadRunManifest(dir / "p", m).code, ErrorCode::ManifestUnreadable);
}

// A manifest larger than the memory bound allows is refused naming the
// bound, not as a file too large for the system.
TEST_F(ManifestTest, AManifestBeyondTheBoundIsRefusedNamingTheBound) {
  Run(kExampleDiscs, kExampleSettings, "p");
  Folder folder;
  ASSERT_FALSE(folder.Open(dir / "p"));
  Manifest m;
  const Error e = ReadManifest(folder, kManifestName, m, 1000);
  EXPECT_EQ(e.code, ErrorCode::MemoryBoundIndex);
  // The error carries the size needed in n[0], the bound in n[1] and what needed the memory in
  // n[2].
  EXPECT_EQ(e.n[1], 1000);
  EXPECT_EQ(e.n[2], static_cast<long long>(Error::Needs::Manifest));
  EXPECT_GT(e.n[0], 1000);
  EXPECT_EQ(ErrorText(e, Language::English).find("File too large"), std::string::npos);
  VerifyJob check;
  check.sFolder = dir / "p";
  check.nMemoryCap = 1000;
  EXPECT_EQ(VerifyFolder(check).error.code, ErrorCode::MemoryBoundIndex);
}

// A manifest's settings are those of the settings file whose two lines it
// records: one edited to say otherwise (which the plan alone would not
// show) is refused as invalid, naming the field, by the reader and so by
// verify; one whose field and line agree, and the manifest as written, read.
TEST_F(ManifestTest, SettingsThatDisagreeWithTheRecordedSettingsLinesAreRefused) {
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings, "p").Succeeded());
  const std::string path = dir / "p/halvex-run.json";
  const json written = ReadJson(path);
  // The table below is built on these numbers; if the example settings change, this stops the test
  // before its rows mislead.
  ASSERT_EQ(written["inputs"]["settings"]["line1"], "3000 2000 1 0.5 1500 1000");
  // Each row sets one settings field and, where line1 is given, the recorded line. pixel_size and
  // scale stand in neither line but follow from the reference: 0.5 / 1 = 0.5 and 1 / 0.5 = 2, and
  // a difference in the seventh decimal is already refused.
  const struct {
    const char* key;
    json value;
    const char* line1;  // nullptr: as written
    const char* said;   // nullptr: it reads
  } cases[] = {
      {"offset_x", 1499.5, nullptr, "settings.offset_x does not agree with inputs.settings.line1, which gives 1500"},
      {"offset_y", 1000.25, nullptr, "settings.offset_y does not agree with inputs.settings.line1"},
      {"layout_width", 2999.5, nullptr, "settings.layout_width does not agree"},
      {"layout_height", 1999, nullptr, "settings.layout_height does not agree"},
      {"ref_pixels", 1.5, nullptr, "settings.ref_pixels does not agree"},
      {"ref_length", 0.25, nullptr, "settings.ref_length does not agree"},
      {"block_tiles_x", 2, nullptr, "settings.block_tiles_x does not agree with inputs.settings.line2, which gives 4"},
      {"block_tiles_y", 1, nullptr, "settings.block_tiles_y does not agree with inputs.settings.line2"},
      {"pixel_size", 0.5000001, nullptr, "settings.pixel_size does not agree"},
      {"scale", 1.9999999, nullptr, "settings.scale does not agree"},
      // The recorded line edited instead of the field.
      {"offset_x", 1500.0, "3000 2000 1 0.5 1499 1000", "settings.offset_x does not agree"},
      {"offset_x", 1500.0, "3000 2000 1 0.5", "inputs.settings.line1 does not give the six numbers"},
      // Field and line agreeing: it reads.
      {"offset_x", 1499.5, "3000 2000 1 0.5 1499.5 1000", nullptr},
      {"offset_x", 1500.0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Starts from the manifest as written each time, so edits of earlier rows do not add up.
    json m = written;
    m["settings"][c.key] = c.value;
    if (c.line1) m["inputs"]["settings"]["line1"] = c.line1;
    WriteText(path, m.dump(1));
    Manifest read;
    const Error e = ReadRunManifest(dir / "p", read);
    VerifyJob check;
    check.sFolder = dir / "p";
    // The tiles are left alone throughout, so a refusal by verify comes from the manifest's text.
    const VerifyReport v = VerifyFolder(check);
    if (!c.said) {
      EXPECT_FALSE(e) << c.key << ": " << ErrorText(e, Language::English);
      EXPECT_TRUE(v.Ok()) << c.key;
      continue;
    }
    EXPECT_EQ(e.code, ErrorCode::ManifestInvalid) << c.key << " " << c.value;
    // The table holds fragments of the message, so it is searched for and not compared whole.
    EXPECT_NE(e.sField.find(c.said), std::string::npos) << e.sField;
    EXPECT_EQ(v.error.code, ErrorCode::ManifestInvalid) << c.key << " " << c.value;
  }
}

}  // namespace
}  // namespace halvex
