// The view without a window: its handlers, the run through the engine with
// the view's pump and caption, and the boxes the user sees.
#include "view/halvexview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "support/recordinghost.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using Outcome = RunReport::Outcome;
using test::RecordingHost;
using test::TempDir;
using test::FilesIn;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::WriteText;

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : view(host) {}

  void Inputs(const std::string& circles, const std::string& settings) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    view.sCircleListPath = dir / "c.txt";
    view.sSettingsPath = dir / "s.txt";
    view.bCircleListChosen = view.bSettingsChosen = true;
  }
  // A right click answered with `name` in the save dialog.
  void RightClick(const std::string& name) {
    host.answers.push_back(name);
    view.OnRButtonDown();
  }

  TempDir dir;
  RecordingHost host;
  CHalvexView view;
};

TEST_F(ViewTest, RunPumpsAndCaptionsEveryTileRowAndKeepsTheRecord) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.WriteTiles(dir / "plates.bmp");
  EXPECT_TRUE(view.LastRun().Succeeded());
  EXPECT_EQ(std::string(view.szOutPath), dir / "plates.bmp");
  EXPECT_EQ(FilesIn(dir / "plates"), (std::set<std::string>{"6.bmp", "19.bmp", "20.bmp"}));
  EXPECT_EQ(host.pumps, 12);
  ASSERT_EQ(host.captions.size(), 12u);
  EXPECT_EQ(host.captions[0], "X分块6 Y分块4 -- 1 of 2 , 1 of 2 ,1 of 3  ");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(view.nTilesX, 6);
  EXPECT_EQ(view.nTilesY, 4);
  EXPECT_EQ(view.settings.dScale, 2.0);
  EXPECT_EQ(CHalvexView::CompletionMessage(view.LastRun()), "处理完毕!");
}

// The host hears of every tile walked, and of the end of every run, however
// it ends: completed, stopped by a left click, or refused before any tile.
TEST_F(ViewTest, RunProgressReachesTheHostAfterEveryTileAndEndsWithTheRun) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.WriteTiles(dir / "p.bmp");
  ASSERT_EQ(host.progress.size(), 24u);
  for (std::size_t i = 0; i < host.progress.size(); ++i) {
    EXPECT_EQ(host.progress[i], (std::pair<long long, long long>{static_cast<long long>(i) + 1, 24}));
  }
  EXPECT_EQ(host.progressEnds, 1);

  host.progress.clear();
  host.pumps = 0;
  host.onPump = [&](int n) {
    if (n == 3) view.OnLButtonDown();
  };
  view.WriteTiles(dir / "q.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Aborted);
  ASSERT_FALSE(host.progress.empty());
  EXPECT_LT(host.progress.size(), 24u);
  EXPECT_EQ(host.progress.back().first, view.LastRun().nTilesWalked);
  EXPECT_EQ(host.progressEnds, 2);

  host.progress.clear();
  host.onPump = nullptr;
  WriteText(dir / "s.txt", "3000 2000 1 0.5 0 0\n0 8 4 3\n");
  view.WriteTiles(dir / "r.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Failed);
  EXPECT_TRUE(host.progress.empty());
  EXPECT_EQ(host.progressEnds, 3);
}

TEST_F(ViewTest, EarlierLeftClickDoesNotStopTheNextRun) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.OnLButtonDown();
  view.WriteTiles(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Completed);
  EXPECT_EQ(view.LastRun().nTilesWalked, 24);
}

TEST_F(ViewTest, LeftClickInThePumpStopsTheRunAndTheBoxSaysSo) {
  Inputs(kExampleDiscs, kExampleSettings);
  host.onPump = [&](int n) {
    if (n == 2) view.OnLButtonDown();
  };
  RightClick(dir / "p.bmp");
  EXPECT_EQ(view.LastRun().outcome, Outcome::Aborted);
  EXPECT_EQ(host.captions.size(), 1u);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"19.bmp", "20.bmp"}));
  ASSERT_EQ(host.messages.size(), 1u);
  const std::string& msg = host.messages[0];
  EXPECT_EQ(msg.rfind("处理完毕!", 0), 0u);
  EXPECT_NE(msg.find("中止"), std::string::npos);
  EXPECT_NE(msg.find("已写出 2 个"), std::string::npos) << msg;
}

// One box per fault: the completion box carries the reason.
TEST_F(ViewTest, RefusedSettingsShowOneBoxWithTheReason) {
  Inputs(kExampleDiscs, "3000 2000 1 0.5 0 0\n0 8 4 3\n");
  RightClick(dir / "p.bmp");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].rfind("处理完毕!", 0), 0u);
  EXPECT_NE(host.messages[0].find("nTileSize = 0"), std::string::npos) << host.messages[0];
  EXPECT_FALSE(fs::exists(dir / "p"));
  EXPECT_EQ(view.nTilesX, 0);  // the plan of a zero tile size
}

TEST_F(ViewTest, PathsThatDoNotFitShowOneBox) {
  Inputs(kExampleDiscs, kExampleSettings);
  for (const std::string& name : {std::string("a.b"), dir / (std::string(250, 'n') + ".bmp")}) {
    host.messages.clear();
    RightClick(name);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("输出路径"), std::string::npos) << host.messages[0];
  }
  EXPECT_EQ(FilesIn(dir.Path().string()), (std::set<std::string>{"c.txt", "s.txt"}));
}

// An input that cannot be opened has its own box, "TXT file in use"; the
// completion box that follows does not repeat it.
TEST_F(ViewTest, UnreadableInputShowsTxtFileInUseThenTheCompletionBox) {
  Inputs(kExampleDiscs, kExampleSettings);
  view.sCircleListPath = dir / "gone.txt";
  RightClick(dir / "p.bmp");
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0], "TXT file in use\n" + (dir / "gone.txt") + "：文件或文件夹不存在");
  EXPECT_EQ(host.messages[1], "处理完毕!");
  EXPECT_FALSE(fs::exists(dir / "p"));  // nothing read: no folder made

  host.messages.clear();
  view.sSettingsPath = dir / "gone.txt";
  RightClick(dir / "q.bmp");
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].rfind("TXT file in use\n", 0), 0u);
  EXPECT_EQ(host.messages[1], "处理完毕!");
  EXPECT_FALSE(fs::exists(dir / "q"));
}

TEST_F(ViewTest, FailedTilesAndSkippedLinesAreInTheCompletionBox) {
  Inputs(std::string(kExampleDiscs) + "\nfoo\n1,2,3\n", kExampleSettings);
  RightClick(dir / "p.bmp");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("3 行"), std::string::npos) << host.messages[0];
  EXPECT_NE(host.messages[0].find("4, 5, 6"), std::string::npos) << host.messages[0];

  RunReport failed;
  failed.outcome = Outcome::Failed;
  failed.nTilesTotal = 24;
  failed.nTilesWalked = 24;
  failed.nTilesWritten = 0;
  failed.nTilesFailed = 3;
  failed.firstTileError = SystemError(ErrorCode::TileWriteFailed, "/plates/19.bmp", EACCES);
  failed.error = failed.firstTileError;
  const std::string msg = CHalvexView::CompletionMessage(failed);
  EXPECT_NE(msg.find("3 个失败"), std::string::npos) << msg;
  // The system's reason in Chinese.
  EXPECT_NE(msg.find("\n输出未完成：无法写入分块文件 /plates/19.bmp（没有访问权限）"), std::string::npos) << msg;

  RunReport full = failed;
  full.outcome = Outcome::Failed;
  full.error = SystemError(ErrorCode::DiskFull, "/plates/19.bmp", ENOSPC);
  full.nTilesFailed = 1;
  EXPECT_NE(CHalvexView::CompletionMessage(full).find("磁盘已满"), std::string::npos);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A run whose tiles are all written but whose manifest cannot be (a folder
// has its name) has failed, and the box says why.
TEST_F(ViewTest, ManifestThatCannotBeWrittenIsInTheCompletionBox) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directories(dir / "p/halvex-run.json");
  RightClick(dir / "p.bmp");
  const RunReport& r = view.LastRun();
  EXPECT_EQ(r.outcome, Outcome::Failed);
  // The run cannot withdraw the folder's manifest, so it replaces no tile.
  EXPECT_EQ(r.nTilesWritten, 0);
  EXPECT_EQ(r.error.code, ErrorCode::ReportWriteFailed);
  const std::string manifest = ErrorText(r.error, Language::Chinese);
  EXPECT_NE(manifest.find(dir / "p/halvex-run.json"), std::string::npos) << manifest;
  ASSERT_EQ(host.messages.size(), 1u);
  const std::string& msg = host.messages[0];
  EXPECT_EQ(msg.rfind("处理完毕!\n输出未完成：" + manifest, 0), 0u) << msg;
  EXPECT_EQ(Occurrences(msg, manifest), 1u) << msg;
}

// Every report that could not be written is in the box once, whatever became
// of the tiles.
TEST_F(ViewTest, CompletionBoxCarriesEveryReportErrorOnce) {
  const Error manifest = SystemError(ErrorCode::ReportWriteFailed, "/plates/halvex-run.json", EISDIR);
  const Error overview = SystemError(ErrorCode::ReportWriteFailed, "/plates/overview.png", ENOSPC);
  const Error stale = SystemError(ErrorCode::StaleNotRemoved, "/plates", EACCES);
  const Error tile = SystemError(ErrorCode::TileWriteFailed, "/plates/19.bmp", EACCES);
  const struct {
    const char* name;
    Outcome outcome;
    Error error;
    std::vector<Error> reportErrors;
  } cases[] = {
      {"manifest and overview", Outcome::Failed, manifest, {manifest, overview}},
      {"stale tiles and manifest", Outcome::Failed, stale, {stale, manifest}},
      {"aborted, manifest", Outcome::Aborted, {}, {manifest}},
      {"a tile, then the manifest", Outcome::Failed, tile, {manifest}},
  };
  for (const auto& c : cases) {
    RunReport r;
    r.outcome = c.outcome;
    r.error = c.error;
    r.reportErrors = c.reportErrors;
    r.nTilesTotal = r.nTilesWalked = 24;
    const std::string msg = CHalvexView::CompletionMessage(r);
    if (c.error) {
      const std::string failed = "\n输出未完成：" + ErrorText(c.error, Language::Chinese);
      EXPECT_EQ(Occurrences(msg, failed), 1u) << c.name << ": " << msg;
    }
    for (const Error& e : c.reportErrors) {
      EXPECT_EQ(Occurrences(msg, ErrorText(e, Language::Chinese)), 1u) << c.name << ": " << msg;
    }
  }
}

// Inputs are read whole for every run: after a sound run, a settings line
// that gives no numbers, or an empty circle list, refuses the next run with
// the reason in the box, and none of its tiles is written.
TEST_F(ViewTest, InputsThatGiveNothingRefuseTheRunAfterASoundOne) {
  const struct {
    const char* circles;
    const char* settings;
    std::vector<std::string> said;
  } cases[] = {
      {"0 0 30\n1250 750 20\n", "abc def\n1000 8 4 3\n", {"第 1 行", "\"abc def\""}},
      {"", kExampleSettings, {"没有给出任何圆（文件是空的）"}},
  };
  for (const auto& c : cases) {
    Inputs(kExampleDiscs, kExampleSettings);
    RightClick(dir / "p.bmp");
    ASSERT_TRUE(view.LastRun().Succeeded());
    Inputs(c.circles, c.settings);
    host.messages.clear();
    RightClick(dir / "q.bmp");
    EXPECT_EQ(view.LastRun().outcome, Outcome::Failed) << c.circles;
    ASSERT_EQ(host.messages.size(), 1u) << c.circles;
    for (const std::string& part : c.said) {
      EXPECT_NE(host.messages[0].find(part), std::string::npos) << host.messages[0];
    }
    EXPECT_TRUE(FilesIn(dir / "q").empty()) << c.circles;
    fs::remove_all(dir / "p");
  }
}

// A paint in the run's message pump while the run reads a list large enough
// to ask whether to stop (its first line, 68 MiB of NUL bytes, too long to
// read): the preview does not ask for the list the run is reading, it waits
// for the run's end, which asks for a repaint, and is painted then.
TEST_F(ViewTest, PaintInTheRunsPumpWaitsForTheRunAndIsPaintedAfterIt) {
  ASSERT_TRUE(test::WriteNulsThen(dir / "c.txt", 68LL << 20, "\n10 10 3\n"));
  WriteText(dir / "s.txt", "100 100 1 1 0 0\n50 0 1 1\n");
  view.sCircleListPath = dir / "c.txt";
  view.sSettingsPath = dir / "s.txt";
  view.bCircleListChosen = view.bSettingsChosen = true;
  host.client = CRect{0, 0, 50, 50};
  CSurface screen;
  ASSERT_TRUE(screen.Create(50, 50));
  screen.Fill(RGB(10, 20, 30));
  auto paint = [&] {
    CDC dc(&screen);
    view.OnDraw(&dc);
  };
  int pumpsInParse = 0;
  host.onPump = [&](int) {
    if (host.captions.empty()) ++pumpsInParse;  // before the first tile row
    view.bRedrawAllowed = true;
    paint();
    EXPECT_TRUE(view.bRedrawAllowed);
  };
  view.WriteTiles(dir / "p.bmp");
  const RunReport& r = view.LastRun();
  EXPECT_EQ(r.outcome, Outcome::Completed);
  EXPECT_GE(pumpsInParse, 1);
  EXPECT_EQ(host.runStarts, 1);
  EXPECT_EQ(r.nDiscs, 1);
  EXPECT_EQ(r.skipped.nTooLong, 1);
  EXPECT_EQ(r.skipped.firstLines, std::vector<long long>{1});
  EXPECT_EQ(FilesIn(dir / "p"), std::set<std::string>{"3.bmp"});
  EXPECT_EQ(screen.GetPixel(10, 39), RGB(10, 20, 30));  // nothing painted during the run
  EXPECT_TRUE(view.bRedrawAllowed);
  EXPECT_GE(host.invalidations, 1);

  host.onPump = nullptr;
  paint();
  EXPECT_EQ(screen.GetPixel(10, 39), RGB(255, 255, 255));
  EXPECT_EQ(screen.GetPixel(3, 3), RGB(0, 0, 0));
  EXPECT_FALSE(view.bRedrawAllowed);
}

TEST_F(ViewTest, RightClickRunsWithTheBmpRuleAndReports) {
  Inputs(kExampleDiscs, kExampleSettings);
  const struct {
    std::string chosen, run;
  } names[] = {{dir / "sieve", dir / "sieve.bmp"},
               {dir / "sieve.bmp", dir / "sieve.bmp"},
               {dir / "sieve.txt", dir / "sieve.txt"}};
  for (const auto& n : names) {
    host.messages.clear();
    RightClick(n.chosen);
    EXPECT_EQ(std::string(view.szOutPath), n.run);
    EXPECT_EQ(host.messages, std::vector<std::string>{"处理完毕!"});
    EXPECT_EQ(FilesIn(dir / "sieve").size(), 3u);
  }
  const FileDialogRequest& save = host.dialogs.back();
  EXPECT_FALSE(save.bOpen);
  EXPECT_EQ(save.nFlags, 6u);
  EXPECT_EQ(save.sFilter, "位图文件(*.bmp)|*.bmp|");
  EXPECT_TRUE(save.sDefaultExt.empty());
  EXPECT_TRUE(save.sTitle.empty());

  // Cancelled: no run, no message.
  host.messages.clear();
  view.OnRButtonDown();
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ViewTest, FolderWithTilesIsReplacedOnlyWhenTheUserSaysYes) {
  Inputs(kExampleDiscs, kExampleSettings);
  RightClick(dir / "p.bmp");
  EXPECT_TRUE(host.questions.empty());  // a new folder: nothing to ask
  const auto before = test::ReadBytes(dir / "p/halvex-run.json");

  host.messages.clear();
  host.confirmations = {false};
  RightClick(dir / "p.bmp");
  EXPECT_EQ(host.questions, std::vector<std::string>{"文件夹中已有 3 个分块文件，替换它们吗？"});
  EXPECT_TRUE(host.messages.empty());  // No: back to the view, nothing written
  EXPECT_EQ(test::ReadBytes(dir / "p/halvex-run.json"), before);

  host.confirmations = {true};
  RightClick(dir / "p.bmp");
  EXPECT_EQ(host.questions.size(), 2u);
  EXPECT_EQ(host.messages, std::vector<std::string>{"处理完毕!"});
  EXPECT_EQ(view.LastRun().nReplaced, 3);
}

TEST_F(ViewTest, ReadDataWithOneDialogCancelled) {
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
  EXPECT_EQ(host.dialogs.size(), 2u);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ViewTest, RightClickAndReadDataDuringARunAreRefused) {
  Inputs(kExampleDiscs, kExampleSettings);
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
  EXPECT_EQ(view.sCircleListPath, dir / "c.txt");
}

TEST_F(ViewTest, WriteBitmapFileGivesOneForWrittenAndBlankZeroForFailed) {
  CSurface s;
  ASSERT_TRUE(s.Create(10, 10));
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "blank.bmp"), 1);
  EXPECT_FALSE(fs::exists(dir / "blank.bmp"));
  s.SetPixel(1, 1, RGB(255, 255, 255));
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "nope/1.bmp"), 0);
  EXPECT_EQ(view.WriteBitmapFile(s, dir / "1.bmp"), 1);
  EXPECT_EQ(fs::file_size(dir / "1.bmp"), 62u + 4 * 10);
}

// Sets the file's modification time (seconds since the epoch).
void SetMtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ViewTest, PreviewShowsAChangedListAndAVanishedOne) {
  view.settings.dScale = 1;
  view.sCircleListPath = dir / "c.txt";
  view.bCircleListChosen = view.bSettingsChosen = true;
  CSurface s;
  ASSERT_TRUE(s.Create(50, 50));
  WriteText(dir / "c.txt", "10 10 3\n");
  SetMtime(dir / "c.txt", 1000);
  CDC dc(&s);
  ASSERT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 1);
  EXPECT_EQ(s.GetPixel(10, 39), RGB(255, 255, 255));
  WriteText(dir / "c.txt", "30 30 3\n");
  SetMtime(dir / "c.txt", 1001);
  ASSERT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 1);
  EXPECT_EQ(s.GetPixel(10, 39), RGB(0, 0, 0));
  EXPECT_EQ(s.GetPixel(30, 19), RGB(255, 255, 255));
  std::filesystem::remove(dir / "c.txt");
  EXPECT_EQ(view.DrawDiscs(&dc, CRect{0, 0, 50, 50}, 0, 0), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].rfind("TXT file in use\n", 0), 0u) << host.messages[0];
}

}  // namespace
}  // namespace halvex
