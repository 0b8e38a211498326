/*
 * Runs whole tile exports through CHalvexView and checks them from the outside: the files on disk,
 * the run's report, and the pumps, captions, messages and dialogs that a recording host keeps. The
 * fixture writes a circle list and a settings file into a temporary folder and points the view at
 * them; a test then calls WriteTiles or a mouse handler and reads LastRun. Host callbacks fire
 * inside a run, which is how aborts and re-entrant clicks are tried. Fixed examples cover outcomes
 * and messages, and a parameterised test over random layouts works out each tile again from a
 * render of its block.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "output/halvexview.h"
#include "output/tileplan.h"
#include "support/recordinghost.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using Outcome = RunReport::Outcome;
using test::MonoImage;
using test::RecordingHost;
using test::TempDir;
using test::WriteText;

// Layout 3000 x 2000 at 1 px per 0.5 units, so 2 px per unit and a raster of 6000 x 4000; tiles of
// 1000 px with a margin of 8 make 6 x 4 = 24 tiles, in blocks of 4 x 3. The offset 1500, 1000 puts
// layout (-1250, -750) at raster (500, 500).
constexpr const char* kExampleSettings = "3000 2000 1 0.5 1500 1000\n1000 8 4 3\n";

// Names of files and subfolders alike. A missing folder gives an empty set, since the iterator
// would throw on it; a test that must tell missing from empty calls fs::exists itself.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class TileRunTest : public ::testing::Test {
 protected:
  TileRunTest() : view(host) {}

  // Sets by hand what OnEditReadData sets from its two dialogs: both paths and both flags. A right
  // click opens no dialog until both flags are true.
  void Inputs(const std::string& circles, const std::string& settings) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    view.sCircleListPath = dir / "c.txt";
    view.sSettingsPath = dir / "s.txt";
    view.bCircleListChosen = view.bSettingsChosen = true;
  }

  TempDir dir;
  // The view is built on the host, so the host is declared first: members are constructed in this
  // order and destroyed in reverse.
  RecordingHost host;
  CHalvexView view;
};

// Discs in tile 19 (raster 500, 500), tile 6 (5500, 3500) and one on the border
// of tiles 19 and 20 (raster 1000, 500, radius 10).
constexpr const char* kExampleDiscs = "-1250 -750 20\n1250 750 20\n-1000 -750 5\n";

TEST_F(TileRunTest, WorkedExampleWritesTheTilesThatHoldDiscs) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.WriteTiles(dir / "plates.bmp");
  const RunReport& r = view.LastRun();
  EXPECT_EQ(r.outcome, Outcome::Completed);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.sFolder, dir / "plates");
  EXPECT_EQ(std::string(view.szOutPath), dir / "plates.bmp");
  // The third disc spans raster x 990 to 1010, so it reaches into both 19 and 20. Numbers run
  // along the rows from the top left, which makes the bottom row 19 to 24.
  EXPECT_EQ(FilesIn(dir / "plates"), (std::set<std::string>{"6.bmp", "19.bmp", "20.bmp"}));
  EXPECT_EQ(r.nTilesTotal, 24);
  EXPECT_EQ(r.nTilesWalked, 24);
  EXPECT_EQ(r.nTilesWritten, 3);
  EXPECT_EQ(r.nTilesBlank, 21);
  EXPECT_EQ(view.nTilesX, 6);
  EXPECT_EQ(view.nTilesY, 4);
  // One pump and caption per tile row of every block, empty rows included.
  EXPECT_EQ(host.pumps, 12);
  // 6 columns in blocks of 4 and 4 rows in blocks of 3 make 2 x 2 blocks of 3 rows each, hence 12,
  // although the upper blocks hold just one real row. The assertion guards the indexing below.
  ASSERT_EQ(host.captions.size(), 12u);
  EXPECT_EQ(host.captions[0], "X分块6 Y分块4 -- 1 of 2 , 1 of 2 ,1 of 3  ");
  EXPECT_EQ(host.captions[11], "X分块6 Y分块4 -- 2 of 2 , 2 of 2 ,3 of 3  ");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(CHalvexView::CompletionMessage(r), "处理完毕!");

  MonoImage img;
  ASSERT_TRUE(test::DecodeWithStb(dir / "plates/19.bmp", img));
  EXPECT_EQ(img.width, 1016);
  // With the margin, raster (500, 500) lies 508 columns from the left and 508 rows above the
  // bottom, which is row 508 from the top. The disc's radius is 40 px, so being a row off would
  // still hit white.
  EXPECT_TRUE(img.pixels[1016 - 8 - 500][8 + 500]);  // the disc centre, y down in the file
}

// A left click is the abort request. One made while no run is active must be forgotten when the
// next run starts, or that run would end at its first pump.
TEST_F(TileRunTest, EarlierLeftClickDoesNotStopTheNextRun) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.OnLButtonDown();
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Completed);
  EXPECT_EQ(view.LastRun().nTilesWalked, 24);
}

TEST_F(TileRunTest, AbortAfterTheFirstPumpWritesNothing) {
  Inputs(kExampleDiscs, kExampleSettings);
  // The click arrives from inside the pump, as a real one would. No caption follows, so the
  // request has to be looked at between the pump and the caption.
  host.onPump = [&](int) { view.OnLButtonDown(); };
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Aborted);
  EXPECT_EQ(host.pumps, 1);
  EXPECT_TRUE(host.captions.empty());
  EXPECT_TRUE(FilesIn(dir / "p").empty());
  const std::string msg = CHalvexView::CompletionMessage(view.LastRun());
  // rfind from position 0 tests for a prefix: an aborted run keeps the normal completion text and
  // adds the abort and the count of tiles written.
  EXPECT_EQ(msg.rfind("处理完毕!", 0), 0u);
  EXPECT_NE(msg.find("中止"), std::string::npos);
  EXPECT_NE(msg.find("已写出 0 个"), std::string::npos);
}

TEST_F(TileRunTest, AbortAtTheSecondPumpKeepsTheFirstRow) {
  Inputs(kExampleDiscs, kExampleSettings);
  // The first row walked is the bottom row of the first block, four columns wide. Tiles 23 and 24
  // belong to the next block and tile 6 to a later row, so none of them is reached.
  host.onPump = [&](int n) {
    if (n == 2) view.OnLButtonDown();
  };
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Aborted);
  EXPECT_EQ(view.LastRun().nTilesWalked, 4);  // tiles 19..22
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"19.bmp", "20.bmp"}));
}

struct RefusedCase {
  const char* name;
  std::string settings;
  // Text that must appear both in the host's message and in the completion message.
  const char* mentions;
};
// Shows the case by name in test output; without it googletest would print the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRunTest : public TileRunTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRunTest, NothingIsWrittenAndTheFieldIsNamed) {
  Inputs(kExampleDiscs, GetParam().settings);
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Refused);
  EXPECT_FALSE(view.LastRun().Succeeded());
  // A refusal comes before the output folder is made, so not even an empty one may be left.
  EXPECT_FALSE(fs::exists(dir / "p"));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find(GetParam().mentions), std::string::npos) << host.messages[0];
  const std::string done = CHalvexView::CompletionMessage(view.LastRun());
  EXPECT_NE(done.find(GetParam().mentions), std::string::npos) << done;
}

// NaN has a case of its own because every ordered comparison with it is false, so a plain test for
// a width of zero or less lets it through. HugeBlock has valid fields but a block 1,200,016 px
// square, about 180 GB even at one bit per pixel, so its message speaks of memory. The lambda's
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRunTest,
    ::testing::Values(RefusedCase{"ZeroTile", "3000 2000 1 0.5 0 0\n0 8 4 3\n", "nTileSize = 0"},
                      RefusedCase{"ZeroBlock", "3000 2000 1 0.5 0 0\n1000 8 0 3\n", "nBlockTilesX = 0"},
                      RefusedCase{"NegativeMargin", "3000 2000 1 0.5 0 0\n1000 -1 4 3\n", "nMargin = -1"},
                      RefusedCase{"ZeroScale", "3000 2000 0 0.5 0 0\n1000 8 4 3\n", "dScale"},
                      RefusedCase{"NoTiles", "0 2000 1 0.5 0 0\n1000 8 4 3\n", "fLayoutWidth = 0"},
                      RefusedCase{"NaNWidth", "nan 2000 1 0.5 0 0\n1000 8 4 3\n", "fLayoutWidth = nan"},
                      RefusedCase{"HugeBlock", "3000 2000 1 0.5 0 0\n30000 8 40 40\n", "MB"},
                      RefusedCase{"EmptyFile", "", "nTileSize = 0"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TileRunTest, PathsThatDoNotFitAreRefused) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.WriteTiles("a.b");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Refused);
  const std::string longPath = dir / (std::string(250, 'n') + ".bmp");
  view.WriteTiles(longPath);
  EXPECT_EQ(view.LastRun().outcome, Outcome::Refused);
  // The path fits, the longest tile name behind it does not.
  const std::string base = dir.Path().string() + "/";
  // Pads the name until the whole path is 254 characters. The folder is that path without ".bmp",
  // 250 characters, and "/24.bmp" brings it to 257. The sum is unsigned, so the temporary folder's
  // path with its slash may have at most 250 characters.
  const std::string edge = base + std::string(255 - base.size() - 4 - 1, 'e') + ".bmp";
  ASSERT_EQ(edge.size(), 254u);
  view.WriteTiles(edge);
  EXPECT_EQ(view.LastRun().outcome, Outcome::Refused);
  EXPECT_NE(view.LastRun().sMessage.find("24.bmp"), std::string::npos);
  // None of the three refusals may have made a folder; the two input files are all that is there.
  EXPECT_EQ(FilesIn(dir.Path().string()), (std::set<std::string>{"c.txt", "s.txt"}));
}

TEST_F(TileRunTest, FolderThatCannotBeMadeEndsTheRunWithAMessage) {
  Inputs(kExampleDiscs, kExampleSettings);
  // The parent does not exist either, and the run does not create it: just the last folder of the
  // path is made.
  view.WriteTiles(dir / "missing/parent/p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::FolderFailed);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("missing/parent/p"), std::string::npos);

  // Here the parent exists but a plain file holds the folder's name.
  WriteText(dir / "taken", "a file where the folder should be");
  view.WriteTiles(dir / "taken.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::FolderFailed);
  EXPECT_EQ(view.LastRun().nTilesWalked, 0);
}

TEST_F(TileRunTest, UnwritableFolderCountsFailedTilesAndSaysSo) {
  Inputs(kExampleDiscs, kExampleSettings);
  std::string out;
  if (::geteuid() != 0) {
    // The folder exists beforehand, so the run gets past making it and fails at each tile file
    // instead.
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    out = dir / "ro.bmp";
  } else {
    // Permissions do not bind root; a folder of a pseudo file system where no
    // file can be created does.
    out = "/proc/self/fdinfo.bmp";
  }
  view.WriteTiles(out);
  const RunReport& r = view.LastRun();
  EXPECT_EQ(r.outcome, Outcome::Completed);  // walked on: not a full disk
  EXPECT_EQ(r.nTilesWalked, 24);
  // The three tiles that hold discs fail; the 21 blank ones need no file and cannot. Completed
  // therefore means walked to the end, while Succeeded also asks that no tile failed.
  EXPECT_EQ(r.nTilesFailed, 3);
  EXPECT_EQ(r.nTilesWritten, 0);
  EXPECT_FALSE(r.Succeeded());
  const std::string msg = CHalvexView::CompletionMessage(r);
  EXPECT_NE(msg.find("3 个失败"), std::string::npos) << msg;
}

TEST_F(TileRunTest, FullDiskStopsTheRunAndLeavesNoPartialTile) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directory(dir / "p");
  WriteText(dir / "p/notes.txt", "kept");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. Ignored, it
  // leaves the write to fail with EFBIG, which the run reports as a full disk. The signal has to
  // be ignored before the limit drops.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering the soft limit alone lets the test raise it again without privileges.
  small.rlim_cur = 4096;  // a tile file is 130 KB
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  view.WriteTiles(dir / "p.bmp");
  // Limit and signal handling belong to the whole process, so both are put back before any result
  // is checked.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  const RunReport& r = view.LastRun();
  EXPECT_EQ(r.outcome, Outcome::DiskFull);
  // Tile 19 is the first one with a disc, and the run stops there instead of failing again at 20
  // and 6.
  EXPECT_EQ(r.nTilesFailed, 1);
  EXPECT_EQ(r.nTilesWritten, 0);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"notes.txt"}));  // no partial or temporary file
  const std::string msg = CHalvexView::CompletionMessage(r);
  EXPECT_NE(msg.find("磁盘已满"), std::string::npos) << msg;
  EXPECT_NE(msg.find("19.bmp"), std::string::npos) << msg;
}

TEST_F(TileRunTest, StaleNumberedTilesGoOtherFilesStay) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directories(dir / "p/9.bmp");  // a folder, not a tile
  // Just 5.bmp and 19.bmp are names a run could have given. A leading zero, the number 0, a
  // further suffix or a prefix marks a file as someone else's.
  for (const char* name : {"5.bmp", "19.bmp", "05.bmp", "0.bmp", "notes.txt", "5.bmp.bak", "x5.bmp"}) {
    WriteText(dir / (std::string("p/") + name), "old");
  }
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().nStaleRemoved, 2);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"05.bmp", "0.bmp", "notes.txt", "5.bmp.bak",
                                                       "x5.bmp", "9.bmp", "6.bmp", "19.bmp", "20.bmp"}));
  // The old 19.bmp held three bytes, so the size shows that the tile was written anew.
  EXPECT_GT(fs::file_size(dir / "p/19.bmp"), 100000u);
}

TEST_F(TileRunTest, UnreadableInputsEndTheRunWithTheirMessage) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directory(dir / "p");
  WriteText(dir / "p/3.bmp", "old");
  view.sCircleListPath = dir / "gone.txt";
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::ListUnreadable);
  EXPECT_EQ(host.messages, std::vector<std::string>{"TXT file in use"});
  // Stale tiles are removed after the circle list has been read, so a run that cannot read its
  // list leaves the earlier output as it was.
  EXPECT_EQ(FilesIn(dir / "p"), std::set<std::string>{"3.bmp"});  // not read: nothing removed

  host.messages.clear();
  // The circle list path still points at the missing file. With both inputs gone the settings are
  // the ones reported, so they are read first.
  view.sSettingsPath = dir / "gone.txt";
  view.WriteTiles(dir / "q.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::SettingsUnreadable);
  EXPECT_EQ(host.messages, std::vector<std::string>{"TXT file in use"});
  EXPECT_FALSE(fs::exists(dir / "q"));
}

TEST_F(TileRunTest, SkippedLinesAreReported) {
  Inputs(std::string(kExampleDiscs) + "\nfoo\n1,2,3\n", kExampleSettings);
  view.WriteTiles(dir / "p.bmp");
  const RunReport& r = view.LastRun();
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.skipped.nCount, 3);
  const std::string msg = CHalvexView::CompletionMessage(r);
  EXPECT_NE(msg.find("3 行"), std::string::npos) << msg;
  EXPECT_NE(msg.find("4, 5, 6"), std::string::npos) << msg;
}

TEST_F(TileRunTest, RightClickRunsWithTheBmpRuleAndReports) {
  Inputs(kExampleDiscs, kExampleSettings);
  // A chosen name without an extension gains ".bmp" and any other is kept, even ".txt". The folder
  // is the path without its extension, so all three choices write to the same one.
  const struct {
    std::string chosen, run;
  } names[] = {{dir / "sieve", dir / "sieve.bmp"},
               {dir / "sieve.bmp", dir / "sieve.bmp"},
               {dir / "sieve.txt", dir / "sieve.txt"}};
  for (const auto& n : names) {
    host.messages.clear();
    // Answers the save dialog that the right click opens.
    host.answers.push_back(n.chosen);
    view.OnRButtonDown();
    EXPECT_EQ(std::string(view.szOutPath), n.run);
    EXPECT_EQ(host.messages, std::vector<std::string>{"处理完毕!"});
    EXPECT_EQ(FilesIn(dir / "sieve").size(), 3u);
  }
  const FileDialogSpec& save = host.dialogs.back();
  EXPECT_FALSE(save.bOpen);
  EXPECT_EQ(save.nFlags, 6u);
  EXPECT_EQ(save.sFilter, "位图文件(*.bmp)|*.bmp|");
  EXPECT_TRUE(save.sDefaultExt.empty());
  EXPECT_TRUE(save.sTitle.empty());

  // Cancelled: no run, no message.
  host.messages.clear();
  view.OnRButtonDown();
  // No answer was queued for this click, which the host treats as a cancelled dialog.
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(TileRunTest, ReadDataWithOneDialogCancelled) {
  // Answers are used in order: the circle list dialog is cancelled and the settings dialog is not.
  // The second still opens, and each flag follows its own dialog.
  host.answers = {std::nullopt, std::string(dir / "s.txt")};
  view.OnEditReadData();
  EXPECT_FALSE(view.bCircleListChosen);
  EXPECT_TRUE(view.bSettingsChosen);
  EXPECT_EQ(view.sSettingsPath, dir / "s.txt");
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0].sTitle, "选择圆的坐标列表txt文件:x y r");
  EXPECT_EQ(host.dialogs[0].sFilter, "TXT Files (*.txt)|*.txt||");
  EXPECT_EQ(host.dialogs[0].sDefaultExt, "*.txt");
  EXPECT_EQ(host.dialogs[0].sFileName, "txt");
  EXPECT_EQ(host.dialogs[0].nFlags, 1u);
  EXPECT_EQ(host.dialogs[1].sTitle, "选择输出BMP的设置txt文件");
  EXPECT_EQ(host.dialogs[1].sFilter, "Text Files (*.txt)|*.txt||");
  // A right click still does nothing: no dialog, no message.
  view.OnRButtonDown();
  // Still the two dialogs from reading the data, because a right click needs both inputs chosen.
  EXPECT_EQ(host.dialogs.size(), 2u);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(TileRunTest, RightClickAndReadDataDuringARunAreRefused) {
  Inputs(kExampleDiscs, kExampleSettings);
  // Pumping lets user input in while the run is under way. The queued answer makes a wrongly
  // opened save dialog visible, as it would start a run into "other".
  host.onPump = [&](int n) {
    if (n != 1) return;
    host.answers.push_back(std::string(dir / "other.bmp"));
    view.OnRButtonDown();
    view.OnEditReadData();
  };
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Completed);
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_FALSE(fs::exists(dir / "other"));
  // Reading data in mid-run must leave the inputs as they were.
  EXPECT_EQ(view.sCircleListPath, dir / "c.txt");
}

// Random layouts: every tile file equals the render of its block cut through
// the tile windows worked out here from raster coordinates; tiles of one
// block agree on their shared margins; a tile is missing only when its window
// holds no white pixel.
struct Layout {
  // Tile size, margin and tiles per block across and up, in the order of the settings' second
  // line.
  int s, m, gX, gY;
  // Their quotient is the scale in raster pixels per layout unit.
  float refPixels, refLength;
  int seed;
};
void PrintTo(const Layout& l, std::ostream* os) {
  *os << "s" << l.s << " m" << l.m << " g" << l.gX << "x" << l.gY << " scale " << l.refPixels << "/"
      << l.refLength << " seed " << l.seed;
}

class TilePropertyTest : public TileRunTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(TilePropertyTest, TilesAreTheBlockRenderCutAtTheirWindows) {
  const Layout L = GetParam();
  std::mt19937 rng(L.seed);
  const float scale = L.refPixels / L.refLength;
  // 2 to 5 tiles across and 2 to 4 up.
  const float tilesWide = 2.0f + static_cast<float>(rng() % 4), tilesHigh = 2.0f + static_cast<float>(rng() % 3);
  // The layout ends slightly short of a tile border, so the last column and row are not quite
  // full: 3 tiles of 8 px at scale 1 give a width of 23.7.
  const float width = tilesWide * L.s / scale - 0.3f, height = tilesHigh * L.s / scale - 0.7f;
  const float offX = 1.5f, offY = -2.25f;
  char settings[256];
  // Nine significant digits are enough to give back a float exactly, so the run works with the
  // same values as the test.
  std::snprintf(settings, sizeof settings, "%.9g %.9g %.9g %.9g %.9g %.9g\n%d %d %d %d\n", width, height,
                L.refPixels, L.refLength, offX, offY, L.s, L.m, L.gX, L.gY);
  // Centres reach 3 units beyond the layout on each side, so that some discs are cut by its border
  // or miss it.
  std::uniform_real_distribution<float> ux(-offX - 3, width - offX + 3), uy(-offY - 3, height - offY + 3);
  std::uniform_real_distribution<float> ur(0.1f, 2.5f);
  std::string circles;
  for (int i = 0; i < 60; ++i) {
    char line[96];
    // Dividing by the scale keeps radii between 0.2 and 5 px at any scale, small enough to leave
    // some tiles blank.
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", ux(rng), uy(rng), ur(rng) / scale * 2);
    circles += line;
  }
  Inputs(circles, settings);
  view.WriteTiles(dir / "t.bmp");
  ASSERT_EQ(view.LastRun().outcome, Outcome::Completed) << view.LastRun().sMessage;
  ASSERT_EQ(view.LastRun().nTilesFailed, 0);

  // The tile counts come from the run itself; this test checks how tiles are cut and numbered, not
  // how many there are.
  const int nx = view.nTilesX, ny = view.nTilesY;
  const int edge = L.s + 2 * L.m;
  // A block has one margin around the whole of it, not one per tile: s 8, m 2 and 3 x 2 tiles give
  // 28 x 20 px.
  const int blockW = L.gX * L.s + 2 * L.m, blockH = L.gY * L.s + 2 * L.m;
  // Division rounded up: 5 columns in blocks of 3 make (5 + 2) / 3 = 2 blocks.
  const int blocksX = (nx + L.gX - 1) / L.gX, blocksY = (ny + L.gY - 1) / L.gY;
  std::set<int> expectedFiles;
  long long whiteTiles = 0;
  for (int bx = 1; bx <= blocksX; ++bx) {
    for (int by = 1; by <= blocksY; ++by) {
      // The block shows raster X from x0 - m and Y from y0 - m.
      const int x0 = (bx - 1) * L.gX * L.s, y0 = (by - 1) * L.gY * L.s;
      CSurface block;
      ASSERT_TRUE(block.Create(blockW, blockH));
      CDC dc(&block);
      // Uses the discs and settings that WriteTiles left in the view, so it has to follow the run.
      // The discs are drawn by the view's own code, so the comparison proves the cutting and not
      // the shapes.
      ASSERT_EQ(view.DrawDiscs(&dc, CRect{0, 0, blockW, blockH}, -x0, -y0), 1);
      std::map<std::pair<int, int>, MonoImage> decoded;
      // The last block in either direction may hold fewer tiles than its size allows.
      for (int col = (bx - 1) * L.gX + 1; col <= std::min(nx, bx * L.gX); ++col) {
        for (int rb = (by - 1) * L.gY + 1; rb <= std::min(ny, by * L.gY); ++rb) {
          // rb counts rows from the bottom, as the raster does, while numbers count from the top:
          // with 6 x 4 tiles, rb 1 is row 4 and column 1 there is tile 19.
          const int row = ny + 1 - rb;
          const int number = (row - 1) * nx + col;
          // Raster window of the tile: X from (col-1)s - m, Y up to rb*s + m.
          // On the block surface raster (X, Y) is logical (X + m - x0, Y + m - y0),
          // and the pixel row just below logical y is device row blockH - y.
          const int left = (col - 1) * L.s - L.m + L.m - x0;
          // With s 8, m 2 and two rows in the block, blockH is 20: the lower tile starts at device
          // row 20 - 12 = 8 and the upper one at 0, each 12 rows high.
          const int topRow = blockH - ((rb * L.s + L.m) + L.m - y0);
          bool anyWhite = false;
          for (int y = 0; y < edge && !anyWhite; ++y)
            for (int x = 0; x < edge && !anyWhite; ++x)
              anyWhite = block.GetPixel(left + x, topRow + y) != 0;
          const std::string path = dir / ("t/" + std::to_string(number) + ".bmp");
          // Checked both ways: a tile with white must exist and a blank one must not. White in the
          // margin alone is enough to have a tile written.
          ASSERT_EQ(fs::exists(path), anyWhite) << "tile " << number;
          if (!anyWhite) continue;
          expectedFiles.insert(number);
          ++whiteTiles;
          MonoImage img;
          ASSERT_TRUE(test::DecodeWithStb(path, img));
          ASSERT_EQ(img.width, edge);
          ASSERT_EQ(img.height, edge);
          for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x)
              ASSERT_EQ(img.pixels[y][x], block.GetPixel(left + x, topRow + y) != 0)
                  << "tile " << number << " pixel " << x << "," << y;
          decoded[{col, rb}] = std::move(img);
        }
      }
      // Neighbours within the block share 2m columns or rows.
      for (const auto& [key, img] : decoded) {
        // decoded starts afresh with each block and holds written tiles alone, so pairs across a
        // block border or with a blank tile are not compared here. For s 8 and m 2, columns 8 to
        // 11 of a tile equal columns 0 to 3 of its right neighbour.
        const auto right = decoded.find({key.first + 1, key.second});
        if (right != decoded.end()) {
          for (int y = 0; y < edge; ++y)
            for (int k = 0; k < 2 * L.m; ++k)
              ASSERT_EQ(img.pixels[y][L.s + k], right->second.pixels[y][k]);
        }
        // Image rows run downwards, so a tile's top 2m rows are the bottom 2m rows of the tile
        // above.
        const auto above = decoded.find({key.first, key.second + 1});
        if (above != decoded.end()) {
          for (int k = 0; k < 2 * L.m; ++k)
            for (int x = 0; x < edge; ++x)
              ASSERT_EQ(img.pixels[k][x], above->second.pixels[L.s + k][x]);
        }
      }
    }
  }
  std::set<std::string> names;
  for (int n : expectedFiles) names.insert(std::to_string(n) + ".bmp");
  EXPECT_EQ(FilesIn(dir / "t"), names);
  EXPECT_EQ(view.LastRun().nTilesWritten, whiteTiles);
  // Keeps a layout in which no disc shows from passing without comparing anything.
  EXPECT_GT(whiteTiles, 0);
}

std::vector<Layout> Layouts() {
  std::vector<Layout> v;
  // 13 is not a multiple of 8, so tile borders also fall inside a byte of one-bit pixel rows.
  const int sizes[] = {8, 13, 32};
  const int margins[] = {0, 2, 5};
  const int blocks[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}};
  const float scales[][2] = {{1, 1}, {3, 2}, {1, 0.7f}};
  int seed = 1;
  for (int s : sizes)
    for (int m : margins)
      for (const auto& g : blocks) {
        // The scale steps through three values while the block shape steps through four, so for
        // each tile size every shape meets every scale across the three margins. In all there are
        // 3 x 3 x 4 = 36 layouts, with seeds 1 to 36.
        const auto& sc = scales[seed % 3];
        v.push_back({s, m, g[0], g[1], sc[0], sc[1], seed++});
      }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Random, TilePropertyTest, ::testing::ValuesIn(Layouts()));

}  // namespace
}  // namespace halvex
