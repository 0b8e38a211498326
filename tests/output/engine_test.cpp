// The tiling engine on one thread: what it writes, what it tells its
// observer, and how it refuses and fails.
#include "output/engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "layout/discrender.h"
#include "messages/messages.h"
#include "output/discstore.h"
#include "output/verify.h"
#include "platform/hugealloc.h"
#include "platform/workers.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using Outcome = RunReport::Outcome;
using test::MonoImage;
using test::TempDir;
using test::FilesIn;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::WriteText;

// Records what the run tells; `stopAt` answers the stop question (its
// argument counts the questions from 1).
class RecordingObserver : public RunObserver {
 public:
  int questions = 0;
  std::vector<std::string> captions;
  std::vector<long long> done;
  std::function<bool(int question)> stopAt;

  bool ShouldStop() override {
    ++questions;
    return stopAt && stopAt(questions);
  }
  void TileRowBegun(const TilePlan& plan, const TileRowPosition& at) override {
    captions.push_back(RunProgressCaption(RunPositionOf(plan, at)));
  }
  void TilesDone(long long d, long long) override { done.push_back(d); }
};

class EngineTest : public ::testing::Test {
 protected:
  void Inputs(const std::string& circles, const std::string& settings) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    job.sCircleListPath = dir / "c.txt";
    job.sSettingsPath = dir / "s.txt";
  }
  RunReport Run(const std::string& folder) {
    job.sFolder = dir / folder;
    return RunTiles(job, observer);
  }

  TempDir dir;
  TileJob job;
  RecordingObserver observer;
};

TEST_F(EngineTest, WorkedExampleWritesTheTilesThatHoldDiscs) {
  Inputs(kExampleDiscs, kExampleSettings);
  const RunReport r = Run("plates");
  EXPECT_EQ(r.outcome, Outcome::Completed);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.sFolder, dir / "plates");
  EXPECT_EQ(FilesIn(dir / "plates"), (std::set<std::string>{"6.bmp", "19.bmp", "20.bmp"}));
  EXPECT_EQ(r.nTilesTotal, 24);
  EXPECT_EQ(r.nTilesWalked, 24);
  EXPECT_EQ(r.nTilesWritten, 3);
  EXPECT_EQ(r.nTilesBlank, 21);
  EXPECT_TRUE(r.bSettingsLoaded);
  EXPECT_EQ(r.settings.dScale, 2.0);
  EXPECT_EQ(r.plan.nTilesX, 6);
  EXPECT_EQ(r.plan.nTilesY, 4);
  // One question and caption per tile row of every block, empty rows included.
  EXPECT_EQ(observer.questions, 12);
  ASSERT_EQ(observer.captions.size(), 12u);
  EXPECT_EQ(observer.captions[0], "X分块6 Y分块4 -- 1 of 2 , 1 of 2 ,1 of 3  ");
  EXPECT_EQ(observer.captions[11], "X分块6 Y分块4 -- 2 of 2 , 2 of 2 ,3 of 3  ");
  // Tiles done after every walked tile, in walk order.
  ASSERT_EQ(observer.done.size(), 24u);
  for (std::size_t i = 0; i < observer.done.size(); ++i) EXPECT_EQ(observer.done[i], static_cast<long long>(i + 1));

  MonoImage img;
  ASSERT_TRUE(test::DecodeWithStb(dir / "plates/19.bmp", img));
  EXPECT_EQ(img.width, 1016);
  EXPECT_TRUE(img.pixels[1016 - 8 - 500][8 + 500]);  // the disc centre, y down in the file
}

// A record from an earlier run does not stand in for values the file lacks:
// the same file is refused whatever ran before.
TEST_F(EngineTest, ShortSettingsFileIsRefusedWhateverTheGivenRecord) {
  for (const char* settings : {"3000 2000 1 0.5 1500 1000\n", "3000 2000 1 0.5 1500 1000\n1000 8\n",
                               "abc def\n1000 8 4 3\n"}) {
    Inputs(kExampleDiscs, settings);
    job.settings = {3000, 2000, 1, 0.5F, 1500, 1000, 1000, 8, 4, 3, 0.5, 2.0};
    const RunReport r = Run("p");
    EXPECT_EQ(r.outcome, Outcome::Failed) << settings;
    EXPECT_EQ(r.error.code, ErrorCode::SettingsLineShort) << settings;
    EXPECT_NE(ErrorText(r.error, Language::English).find(settings[0] == 'a' ? "line 1" : "line 2"), std::string::npos)
        << ErrorText(r.error, Language::English);
    EXPECT_FALSE(fs::exists(dir / "p"));
  }
}

// A run whose manifest cannot be written has not done what it was asked: it
// fails, with that error; and as it cannot withdraw the manifest first, it
// replaces no tile.
TEST_F(EngineTest, ManifestThatCannotBeWrittenFailsTheRun) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directories(dir / "p/halvex-run.json");
  const RunReport r = Run("p");
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::ReportWriteFailed);
  EXPECT_EQ(r.nTilesWritten, 0);
  EXPECT_FALSE(r.Succeeded());
}

// A folder's manifest never describes tiles the folder does not hold: before
// a run replaces the first earlier tile, the earlier run's manifest is
// withdrawn, so a run that dies there (killed, or its last write lost to a
// full disk) leaves a manifest that says so, and verify says it plainly.
TEST_F(EngineTest, EarlierManifestIsWithdrawnBeforeAnyTileIsReplaced) {
  Inputs(kExampleDiscs, kExampleSettings);
  ASSERT_TRUE(Run("p").Succeeded());
  VerifyJob check;
  check.sFolder = dir / "p";
  ASSERT_TRUE(VerifyFolder(check).Ok());
  Inputs("-1250 -750 30\n", kExampleSettings);  // another layout: tile 19 changes
  std::string during;
  observer.stopAt = [&](int) {
    if (during.empty()) {
      const auto bytes = test::ReadBytes(dir / "p/halvex-run.json");
      during.assign(bytes.begin(), bytes.end());
      fs::create_directory(dir / "died");
      fs::copy_file(dir / "p/halvex-run.json", dir / "died/halvex-run.json");
    }
    return false;
  };
  ASSERT_TRUE(Run("p").Succeeded());
  EXPECT_NE(during.find("\"result\": \"running\""), std::string::npos) << during;
  EXPECT_EQ(during.find("\"sha256\": \"" + std::string(64, '0')), std::string::npos);
  check.sFolder = dir / "died";
  const VerifyReport v = VerifyFolder(check);
  ASSERT_EQ(v.problems.size(), 1u);
  EXPECT_EQ(v.problems[0].code, ErrorCode::RunUnfinished);
  const std::string said = ErrorText(v.problems[0], Language::English);
  EXPECT_NE(said.find("did not finish"), std::string::npos) << said;
  EXPECT_FALSE(v.Ok());
}

// Memory that runs out on a render thread (an allocation there fails) ends
// the run as out of memory, with its manifest, and the earlier tiles that
// were not replaced stay; the process goes on.
TEST_F(EngineTest, MemoryThatRunsOutOnAWorkerFailsTheRunWithItsManifest) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directory(dir / "p");
  WriteText(dir / "p/7.bmp", "a tile of an earlier run");
  job.nJobs = 2;
  FailAllocationsOffThisThreadForTest(true);
  const RunReport r = Run("p");
  FailAllocationsOffThisThreadForTest(false);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::NoMemory);
  EXPECT_NE(ErrorText(r.error, Language::English).find("out of memory"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "p/7.bmp"));
  const auto manifest = test::ReadBytes(dir / "p/halvex-run.json");
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("\"result\": \"failed\""), std::string::npos);
  EXPECT_NE(text.find("\"code\": \"no-memory\""), std::string::npos);
}

// Every part of the run on workers (the parse, both passes of the block
// index, the walk) takes a worker's exception as the run's error: the run
// fails with it, the process goes on, an earlier tile stays, and a run that
// got as far as the folder says so in its manifest.
TEST_F(EngineTest, AWorkerThatThrowsFailsTheRunWithItsErrorWhereverItRuns) {
  Inputs(kExampleDiscs, kExampleSettings);
  job.nJobs = 2;
  int failed = 0;
  for (int skip = 0;; ++skip) {
    const std::string folder = "p" + std::to_string(skip);
    const fs::path at = dir / folder;
    fs::create_directory(at);
    WriteText(at / "7.bmp", "a tile of an earlier run");
    FailWorkerForTest(skip);
    const RunReport r = Run(folder);
    const bool fired = !WorkerFailureForTestPending();
    FailWorkerForTest(-1);
    if (!fired) {
      EXPECT_TRUE(r.Succeeded()) << skip;
      break;
    }
    ++failed;
    EXPECT_EQ(r.outcome, Outcome::Failed) << skip;
    EXPECT_EQ(r.error.code, ErrorCode::WorkerFailed) << skip;
    EXPECT_EQ(r.error.sText, kWorkerFailureForTest) << skip;
    EXPECT_EQ(test::ReadBytes(at / "7.bmp").size(), 24u) << skip;
    if (fs::exists(at / "halvex-run.json")) {
      const auto manifest = test::ReadBytes(at / "halvex-run.json");
      const std::string text(manifest.begin(), manifest.end());
      EXPECT_NE(text.find("\"result\": \"failed\""), std::string::npos) << skip;
      EXPECT_NE(text.find("\"code\": \"worker-failed\""), std::string::npos) << skip;
    }
  }
  EXPECT_GE(failed, 4);  // the parse, the index's count and fill, the walk
}

TEST_F(EngineTest, StopAtTheFirstQuestionWritesNothing) {
  Inputs(kExampleDiscs, kExampleSettings);
  observer.stopAt = [](int) { return true; };
  const RunReport r = Run("p");
  EXPECT_EQ(r.outcome, Outcome::Aborted);
  EXPECT_EQ(observer.questions, 1);
  EXPECT_TRUE(observer.captions.empty());
  EXPECT_EQ(r.nTilesWalked, 0);
  EXPECT_EQ(r.stoppedAt.bx, 1);
  EXPECT_EQ(r.stoppedAt.by, 1);
  EXPECT_EQ(r.stoppedAt.ty, 1);
  EXPECT_TRUE(FilesIn(dir / "p").empty());
}

TEST_F(EngineTest, StopAtTheSecondQuestionKeepsTheFirstRow) {
  Inputs(kExampleDiscs, kExampleSettings);
  observer.stopAt = [](int n) { return n == 2; };
  const RunReport r = Run("p");
  EXPECT_EQ(r.outcome, Outcome::Aborted);
  EXPECT_EQ(r.nTilesWalked, 4);  // tiles 19..22
  EXPECT_EQ(r.stoppedAt.ty, 2);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"19.bmp", "20.bmp"}));
}

struct RefusedCase {
  const char* name;
  std::string settings;
  ErrorCode code;
  const char* mentions;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRunTest : public EngineTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRunTest, NothingIsTouchedAndTheFieldIsNamed) {
  Inputs(kExampleDiscs, GetParam().settings);
  const RunReport r = Run("p");
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, GetParam().code);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_FALSE(fs::exists(dir / "p"));
  EXPECT_EQ(observer.questions, 0);
  for (Language language : {Language::Chinese, Language::English}) {
    const std::string text = ErrorText(r.error, language);
    EXPECT_NE(text.find(GetParam().mentions), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRunTest,
    ::testing::Values(
        RefusedCase{"ZeroTile", "3000 2000 1 0.5 0 0\n0 8 4 3\n", ErrorCode::TileSizeNotPositive, "nTileSize = 0"},
        RefusedCase{"ZeroBlock", "3000 2000 1 0.5 0 0\n1000 8 0 3\n", ErrorCode::BlockTilesNotPositive,
                    "nBlockTilesX = 0"},
        RefusedCase{"NegativeMargin", "3000 2000 1 0.5 0 0\n1000 -1 4 3\n", ErrorCode::MarginNegative, "nMargin = -1"},
        RefusedCase{"ZeroScale", "3000 2000 0 0.5 0 0\n1000 8 4 3\n", ErrorCode::ScaleNotPositive, "dScale"},
        RefusedCase{"NoTiles", "0 2000 1 0.5 0 0\n1000 8 4 3\n", ErrorCode::NoTiles, "fLayoutWidth = 0"},
        RefusedCase{"NaNWidth", "nan 2000 1 0.5 0 0\n1000 8 4 3\n", ErrorCode::ExtentNotFinite, "fLayoutWidth = nan"},
        RefusedCase{"HugeTile", "3000 2000 1 0.5 0 0\n140000 8 1 1\n", ErrorCode::MemoryBound, "MiB"},
        RefusedCase{"EmptyFile", "", ErrorCode::SettingsLineShort, "0"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, MemoryBoundCountsWhatEachWalkTakes) {
  // The fast walk keeps a band of the block resident, the reference walk the
  // whole block: 16 MiB is room for the first, not for the second.
  Inputs(kExampleDiscs, "3000 2000 1 0.5 0 0\n1000 8 4 3\n");
  job.nMemoryCap = std::size_t{16} << 20;
  EXPECT_EQ(Run("fast").outcome, Outcome::Completed);
  job.walk = WalkKind::Reference;
  const RunReport r = Run("reference");
  EXPECT_EQ(r.error.code, ErrorCode::MemoryBound);
  EXPECT_EQ(r.error.n[0], 4016);
  EXPECT_EQ(r.error.n[1], 3016);
  EXPECT_NE(ErrorText(r.error, Language::Chinese).find("块表面 4016 x 3016"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "reference"));
}

TEST(OutputFolderTest, PathLessItsLastFourCharacters) {
  struct Case {
    std::string path;
    ErrorCode code;
    std::string folder;
  } cases[] = {{"plates/sieve.bmp", ErrorCode::None, "plates/sieve"},
               {"plates/sieve.txt", ErrorCode::None, "plates/sieve"},
               {"a.b", ErrorCode::OutputPathTooShort, ""},
               {std::string(252, 'n') + ".bmp", ErrorCode::OutputPathTooLong, ""},
               {std::string(251, 'n') + ".bmp", ErrorCode::None, std::string(251, 'n')},
               // Paths that name no folder of their own are refused.
               {"plates/a.gz", ErrorCode::OutputFolderUnsound, ""},  // "plates/" would take the tiles
               {"a.gz", ErrorCode::OutputFolderUnsound, ""},
               {"..bmp", ErrorCode::OutputFolderUnsound, ""},
               {"plates/...bmp", ErrorCode::OutputFolderUnsound, ""},
               {"x.\xE5\x9B\xBE\xE5\x9B\xBE", ErrorCode::OutputFolderUnsound, ""},  // "x.图图" cut inside 图
               {"\xE5\x9B\xBE.bmp", ErrorCode::None, "\xE5\x9B\xBE"},
               {"\xE5\x9B\xBE\xE5\x9B\xBE", ErrorCode::OutputFolderUnsound, ""},  // "图图" less 4 bytes
               {"plates/sieve.bmp.bmp", ErrorCode::None, "plates/sieve.bmp"}};
  for (const Case& c : cases) {
    std::string folder = "untouched";
    const Error e = OutputFolderOf(c.path, folder);
    EXPECT_EQ(e.code, c.code) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
}

TEST_F(EngineTest, LongestTileNameMustFitThePathLimit) {
  Inputs(kExampleDiscs, kExampleSettings);
  // The folder fits, "<folder>/24.bmp" does not.
  const std::string base = dir.Path().string() + "/";
  const std::string folder = std::string(255 - base.size() - 5, 'e');
  const RunReport r = Run(folder);
  EXPECT_EQ(r.error.code, ErrorCode::TileNameTooLong);
  EXPECT_NE(r.error.sPath.find("24.bmp"), std::string::npos);
  EXPECT_EQ(FilesIn(dir.Path().string()), (std::set<std::string>{"c.txt", "s.txt"}));
}

TEST_F(EngineTest, FolderThatCannotBeMadeFailsTheRun) {
  Inputs(kExampleDiscs, kExampleSettings);
  RunReport r = Run("missing/parent/p");
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::FolderFailed);
  EXPECT_EQ(r.error.sPath, dir / "missing/parent/p");
  EXPECT_EQ(r.error.nErrno, ENOENT);

  WriteText(dir / "taken", "a file where the folder should be");
  r = Run("taken");
  EXPECT_EQ(r.error.code, ErrorCode::FolderFailed);
  EXPECT_EQ(r.error.nErrno, ENOTDIR);
  EXPECT_EQ(r.nTilesWalked, 0);
}

// A tile that cannot be written (a folder has its name) fails, and the run
// walks on: only a full disk stops it.
TEST_F(EngineTest, TileThatCannotBeWrittenIsCountedAndTheRunWalksOn) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directories(dir / "p/19.bmp");
  const RunReport r = Run("p");
  EXPECT_EQ(r.outcome, Outcome::Failed);  // walked on (not a full disk), but failed
  EXPECT_EQ(r.error.code, ErrorCode::TileWriteFailed);
  EXPECT_EQ(r.nTilesWalked, 24);
  EXPECT_EQ(r.nTilesFailed, 1);
  EXPECT_EQ(r.nTilesWritten, 2);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(r.firstTileError.code, ErrorCode::TileWriteFailed);
  EXPECT_EQ(r.firstTileError.sPath, dir / "p/19.bmp");
}

// A folder where no file can be made: the run cannot withdraw the folder's
// manifest, so it writes no tile at all.
TEST_F(EngineTest, UnwritableFolderIsRefusedBeforeAnyTile) {
  Inputs(kExampleDiscs, kExampleSettings);
  std::string folder;
  if (::geteuid() != 0) {
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    folder = dir / "ro";
  } else {
    // Permissions do not bind root; a folder of a pseudo file system where no
    // file can be created does.
    folder = "/proc/self/fdinfo";
  }
  job.sFolder = folder;
  const RunReport r = RunTiles(job, observer);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::ReportWriteFailed);
  EXPECT_EQ(r.error.sPath, folder + "/halvex-run.json");
  EXPECT_EQ(r.nTilesWalked, 0);
  EXPECT_FALSE(r.Succeeded());
}

TEST_F(EngineTest, FullDiskStopsTheRunAndLeavesNoPartialTile) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directory(dir / "p");
  WriteText(dir / "p/notes.txt", "kept");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;  // a tile file is 130 KB
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const RunReport r = Run("p");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, ErrorCode::DiskFull);
  EXPECT_EQ(r.error.sPath, dir / "p/19.bmp");
  EXPECT_EQ(r.nTilesFailed, 1);
  EXPECT_EQ(r.nTilesWritten, 0);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"notes.txt"}));  // no partial or temporary file
}

TEST_F(EngineTest, StaleNumberedTilesGoOtherFilesStay) {
  Inputs(kExampleDiscs, kExampleSettings);
  fs::create_directories(dir / "p/9.bmp");  // a folder, not a tile
  for (const char* name : {"5.bmp", "19.bmp", "05.bmp", "0.bmp", "notes.txt", "5.bmp.bak", "x5.bmp"}) {
    WriteText(dir / (std::string("p/") + name), "old");
  }
  const RunReport r = Run("p");
  EXPECT_EQ(r.nReplaced, 1);      // 19.bmp
  EXPECT_EQ(r.nStaleRemoved, 1);  // 5.bmp, blank this time
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"05.bmp", "0.bmp", "notes.txt", "5.bmp.bak", "x5.bmp",
                                                       "9.bmp", "6.bmp", "19.bmp", "20.bmp"}));
  EXPECT_GT(fs::file_size(dir / "p/19.bmp"), 100000u);
}

TEST_F(EngineTest, UnreadableInputsFailBeforeAnyTileIsTouched) {
  for (WalkKind walk : {WalkKind::Fast, WalkKind::Reference}) {
    Inputs(kExampleDiscs, kExampleSettings);
    job.walk = walk;
    fs::create_directory(dir / "p");
    WriteText(dir / "p/3.bmp", "old");
    job.sCircleListPath = dir / "gone.txt";
    RunReport r = Run("p");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.error.code, ErrorCode::CircleListUnreadable);
    EXPECT_EQ(r.error.sPath, dir / "gone.txt");
    EXPECT_EQ(r.error.nErrno, ENOENT);
    EXPECT_EQ(FilesIn(dir / "p"), std::set<std::string>{"3.bmp"});  // not read: nothing removed

    job.sSettingsPath = dir / "gone.txt";
    r = Run("q");
    EXPECT_EQ(r.error.code, ErrorCode::SettingsUnreadable);
    EXPECT_FALSE(r.bSettingsLoaded);
    EXPECT_FALSE(fs::exists(dir / "q"));
  }
}

TEST_F(EngineTest, SkippedLinesAreReportedByBothWalks) {
  for (WalkKind walk : {WalkKind::Fast, WalkKind::Reference}) {
    Inputs(std::string(kExampleDiscs) + "\nfoo\n1,2,3\n", kExampleSettings);
    job.walk = walk;
    const RunReport r = Run("p");
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.skipped.nCount, 3);
    EXPECT_EQ(r.skipped.firstLines, (std::vector<long long>{4, 5, 6}));
  }
}

// Lines whose numbers sscanf reads but that give no disc a run can place:
// not a number, infinite, or beyond a float. Every path that reads the list
// skips them and reports their lines as it reports other lines that are not
// three numbers; a list of nothing else gives no disc and is refused.
TEST_F(EngineTest, LinesOfNumbersThatAreNotFiniteAreSkippedOnEveryPath) {
  const char* kNotFinite[] = {"nan nan 5", "0 0 inf", "-inf 1 1", "1e39 0 1", "0 -1e39 1", "0 0 3.5e38",
                              "NaN 0 1",   "0 INF 2", "0 0 -nan"};
  std::string lines;
  for (const char* line : kNotFinite) lines += std::string(line) + "\n";
  const std::vector<long long> skippedLines = {4, 5, 6, 7, 8, 9, 10, 11, 12};
  Inputs(kExampleDiscs, kExampleSettings);
  const RunReport plain = Run("plain");
  ASSERT_TRUE(plain.Succeeded());
  for (WalkKind walk : {WalkKind::Fast, WalkKind::Reference}) {
    SCOPED_TRACE(walk == WalkKind::Fast ? "fast walk" : "reference walk");
    job.walk = walk;
    job.bFidelity = walk == WalkKind::Fast;
    Inputs(std::string(kExampleDiscs) + lines, kExampleSettings);
    const RunReport r = Run(walk == WalkKind::Fast ? "fast" : "reference");
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(r.nDiscs, 3);
    EXPECT_EQ(r.skipped.nCount, 9);
    EXPECT_EQ(r.skipped.firstLines, skippedLines);
    if (job.bFidelity) {
      EXPECT_EQ(r.fidelity.nDiscs, 3);
    }
    EXPECT_EQ(FilesIn(r.sFolder), FilesIn(plain.sFolder));
    for (const std::string& name : FilesIn(plain.sFolder)) {
      if (name.ends_with(".bmp")) {
        EXPECT_EQ(test::ReadBytes(r.sFolder + "/" + name), test::ReadBytes(plain.sFolder + "/" + name)) << name;
      }
    }

    Inputs(lines, kExampleSettings);
    const RunReport none = Run("none");
    EXPECT_EQ(none.error.code, ErrorCode::CircleListNoDiscs);
    EXPECT_EQ(none.error.n[0], 9);
    EXPECT_FALSE(fs::exists(dir / "none"));
  }
  // The pass a disc store and the plan make reads them alike.
  Inputs(std::string(kExampleDiscs) + lines, kExampleSettings);
  OutputSettings settings;
  SettingsText text;
  ASSERT_FALSE(LoadOutputSettings(job.sSettingsPath, settings, &text));
  StoreCounts counts;
  ASSERT_FALSE(CountDiscStore(TextDiscSource(job.sCircleListPath), settings, text, counts));
  EXPECT_EQ(counts.header.nDiscs, 3);
  EXPECT_EQ(counts.header.skipped.firstLines, skippedLines);
  Inputs(lines, kExampleSettings);
  EXPECT_EQ(CountDiscStore(TextDiscSource(job.sCircleListPath), settings, text, counts).code,
            ErrorCode::CircleListNoDiscs);
}

// A list refused for giving no disc says why where the file tells: a layout
// of another format read as the text list, a binary file, UTF-16 text, or a
// layout whose every shape was left out by --layer or as not a disc; only an
// empty file is called empty. A run and the pass of the plan and the store
// say the same.
TEST_F(EngineTest, ARefusedListSaysWhyItGaveNoDisc) {
  const std::string gdsii("\x00\x06\x00\x02\x02\x58\x00\x1c\x01\x02\x07\xd0\x00\x01\x00\x01", 16);
  const std::string binary("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x3e\x00", 20);
  const std::string utf16("\xff\xfe" "1\0 \0" "2\0 \0" "3\0\n\0", 14);
  const std::string dxf = "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\nHOLES\n10\n1\n20\n2\n40\n3\n"
                          "0\nCIRCLE\n8\nHOLES\n10\n5\n20\n2\n40\n3\n0\nLINE\n8\nEDGE\n10\n0\n20\n0\n11\n1\n21\n1\n"
                          "0\nENDSEC\n0\nEOF\n";
  const std::string lineOnly = "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nEDGE\n10\n0\n20\n0\n11\n1\n21\n1\n"
                               "0\nLINE\n8\nEDGE\n10\n2\n20\n0\n11\n3\n21\n1\n0\nENDSEC\n0\nEOF\n";
  struct Case {
    const char* name;
    std::string file, bytes;
    InputFormat format;
    const char* layers;
    bool skipNonCircles;
    const char* says;
  };
  const Case cases[] = {
      {"gdsii as text", "a.gds", gdsii + std::string(200, '\0'), InputFormat::Text, "", false,
       "looks like a layout (GDSII), not a circle list (read it as one with --input-format gds)"},
      {"oasis as text", "a.oas", "%SEMI-OASIS\r\n\x01\x03" "1.0", InputFormat::Text, "", false,
       "looks like a layout (OASIS), not a circle list (read it as one with --input-format oasis)"},
      {"dxf as text", "a.dxf", dxf, InputFormat::Text, "", false, "looks like a layout (DXF)"},
      {"binary", "a.bin", binary, InputFormat::Auto, "", false, "does not read as text (it holds NUL bytes)"},
      {"utf-16", "a.txt", utf16, InputFormat::Auto, "", false, "looks like UTF-16"},
      {"empty", "a.txt", "", InputFormat::Auto, "", false, "(it is empty)"},
      {"other layers", "a.dxf", dxf, InputFormat::Auto, "OTHER", true,
       "every shape is on layers that --layer OTHER does not read (3 shapes left out)"},
      {"layers and non-circles", "a.dxf", dxf, InputFormat::Auto, "EDGE", true,
       "2 shapes are on layers that --layer EDGE does not read and the other 1 shapes are not discs"},
      {"non-circles", "a.dxf", lineOnly, InputFormat::Auto, "", true,
       "every shape is one that is not a disc (2 shapes skipped)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs(kExampleDiscs, kExampleSettings);
    WriteText(dir / c.file, c.bytes);
    job.sCircleListPath = dir / c.file;
    job.input.format = c.format;
    job.input.sLayers = c.layers;
    job.input.bSkipNonCircles = c.skipNonCircles;
    const RunReport r = Run("p");
    ASSERT_EQ(r.error.code, ErrorCode::CircleListNoDiscs);
    const std::string text = ErrorText(r.error, Language::English);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (std::string_view(c.name) != "utf-16") {
      EXPECT_EQ(text.find("UTF-16"), std::string::npos) << text;
    }
    if (std::string_view(c.name) != "empty") {
      EXPECT_EQ(text.find("empty"), std::string::npos) << text;
      EXPECT_EQ(ErrorText(r.error, Language::Chinese).find("文件是空的"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "p"));
    OutputSettings settings;
    SettingsText settingsText;
    ASSERT_FALSE(LoadOutputSettings(job.sSettingsPath, settings, &settingsText));
    StoreCounts counts;
    InputOptions input = job.input;
    const Error counted = CountDiscStore(*OpenDiscSource(job.sCircleListPath, input), settings, settingsText, counts);
    EXPECT_EQ(ErrorText(counted, Language::English), text);
  }
}

// Random layouts: every tile file equals the render of its block cut through
// the tile windows worked out here from raster coordinates; tiles of one
// block agree on their shared margins; a tile is missing only when its window
// holds no white pixel.
struct Layout {
  int s, m, gX, gY;
  float refPixels, refLength;
  int seed;
};
void PrintTo(const Layout& l, std::ostream* os) {
  *os << "s" << l.s << " m" << l.m << " g" << l.gX << "x" << l.gY << " scale " << l.refPixels << "/"
      << l.refLength << " seed " << l.seed;
}

class TilePropertyTest : public EngineTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(TilePropertyTest, TilesAreTheBlockRenderCutAtTheirWindows) {
  const Layout L = GetParam();
  std::mt19937 rng(L.seed);
  const float scale = L.refPixels / L.refLength;
  const float tilesWide = 2.0f + static_cast<float>(rng() % 4), tilesHigh = 2.0f + static_cast<float>(rng() % 3);
  const float width = tilesWide * L.s / scale - 0.3f, height = tilesHigh * L.s / scale - 0.7f;
  const float offX = 1.5f, offY = -2.25f;
  char settings[256];
  std::snprintf(settings, sizeof settings, "%.9g %.9g %.9g %.9g %.9g %.9g\n%d %d %d %d\n", width, height,
                L.refPixels, L.refLength, offX, offY, L.s, L.m, L.gX, L.gY);
  std::uniform_real_distribution<float> ux(-offX - 3, width - offX + 3), uy(-offY - 3, height - offY + 3);
  std::uniform_real_distribution<float> ur(0.1f, 2.5f);
  std::string circles;
  for (int i = 0; i < 60; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", ux(rng), uy(rng), ur(rng) / scale * 2);
    circles += line;
  }
  Inputs(circles, settings);
  const RunReport r = Run("t");
  ASSERT_EQ(r.outcome, Outcome::Completed) << ErrorText(r.error, Language::English);
  ASSERT_EQ(r.nTilesFailed, 0);

  const int nx = r.plan.nTilesX, ny = r.plan.nTilesY;
  const int edge = L.s + 2 * L.m;
  const int blockW = L.gX * L.s + 2 * L.m, blockH = L.gY * L.s + 2 * L.m;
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
      PrepareArea(dc, CRect{0, 0, blockW, blockH});
      ListTally tally;
      ASSERT_FALSE(PaintDiscSource(dc, TextDiscSource(dir / "c.txt"), r.settings, -x0, -y0, tally));
      std::map<std::pair<int, int>, MonoImage> decoded;
      for (int col = (bx - 1) * L.gX + 1; col <= std::min(nx, bx * L.gX); ++col) {
        for (int rb = (by - 1) * L.gY + 1; rb <= std::min(ny, by * L.gY); ++rb) {
          const int row = ny + 1 - rb;
          const int number = (row - 1) * nx + col;
          // Raster window of the tile: X from (col-1)s - m, Y up to rb*s + m.
          // On the block surface raster (X, Y) is logical (X + m - x0, Y + m - y0),
          // and the pixel row just below logical y is device row blockH - y.
          const int left = (col - 1) * L.s - L.m + L.m - x0;
          const int topRow = blockH - ((rb * L.s + L.m) + L.m - y0);
          bool anyWhite = false;
          for (int y = 0; y < edge && !anyWhite; ++y)
            for (int x = 0; x < edge && !anyWhite; ++x) anyWhite = block.GetPixel(left + x, topRow + y) != 0;
          const std::string path = dir / ("t/" + std::to_string(number) + ".bmp");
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
        const auto right = decoded.find({key.first + 1, key.second});
        if (right != decoded.end()) {
          for (int y = 0; y < edge; ++y)
            for (int k = 0; k < 2 * L.m; ++k) ASSERT_EQ(img.pixels[y][L.s + k], right->second.pixels[y][k]);
        }
        const auto above = decoded.find({key.first, key.second + 1});
        if (above != decoded.end()) {
          for (int k = 0; k < 2 * L.m; ++k)
            for (int x = 0; x < edge; ++x) ASSERT_EQ(img.pixels[k][x], above->second.pixels[L.s + k][x]);
        }
      }
    }
  }
  std::set<std::string> names;
  for (int n : expectedFiles) names.insert(std::to_string(n) + ".bmp");
  EXPECT_EQ(FilesIn(dir / "t"), names);
  EXPECT_EQ(r.nTilesWritten, whiteTiles);
  EXPECT_GT(whiteTiles, 0);
}

std::vector<Layout> Layouts() {
  std::vector<Layout> v;
  const int sizes[] = {8, 13, 32};
  const int margins[] = {0, 2, 5};
  const int blocks[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}};
  const float scales[][2] = {{1, 1}, {3, 2}, {1, 0.7f}};
  int seed = 1;
  for (int s : sizes)
    for (int m : margins)
      for (const auto& g : blocks) {
        const auto& sc = scales[seed % 3];
        v.push_back({s, m, g[0], g[1], sc[0], sc[1], seed++});
      }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Random, TilePropertyTest, ::testing::ValuesIn(Layouts()));

}  // namespace
}  // namespace halvex
