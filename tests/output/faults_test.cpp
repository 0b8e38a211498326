// Runs a hostile user or a failing machine would start: each case a fault
// once found, refused or survived as it should be, with nothing lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "output/discstore.h"
#include "output/engine.h"
#include "messages/messages.h"
#include "platform/fileio.h"
#include "platform/folder.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using Outcome = RunReport::Outcome;
using test::FilesIn;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::TempDir;
using test::WriteText;

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

class FaultTest : public ::testing::Test {
 protected:
  RunReport Run(const std::string& circles, const std::string& settings, std::size_t memoryMiB = 2048,
                WalkKind walk = WalkKind::Fast) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    return RunFiles(dir / "c.txt", dir / "s.txt", memoryMiB, walk);
  }
  // A job of two threads into `folder` of the test's folder.
  TileJob JobOf(const std::string& circles, const std::string& settings, const std::string& folder, WalkKind walk) {
    TileJob job;
    job.sCircleListPath = circles;
    job.sSettingsPath = settings;
    job.sFolder = dir / folder;
    job.walk = walk;
    job.nJobs = 2;
    return job;
  }
  RunReport RunFiles(const std::string& circles, const std::string& settings, std::size_t memoryMiB = 2048,
                     WalkKind walk = WalkKind::Fast) {
    TileJob job = JobOf(circles, settings, "p", walk);
    job.nMemoryCap = memoryMiB << 20;
    RunObserver quiet;
    return RunTiles(job, quiet);
  }
  TempDir dir;
};

// 65,537 discs that each cover a block of 256 x 256 tile slots, of which one
// is a tile of the plan: more than 2^32 disc-slot pairs once overflowed the
// slot counts. Now each disc costs the one real tile O(1).
TEST_F(FaultTest, DiscsCoveringHugeBlocksCostTheirRealTilesOnly) {
  const RunReport r = Run(Repeat("4 4 5000\n", 65537), "8 8 1 1 0 0\n8 0 256 256\n", 64);
  ASSERT_TRUE(r.Succeeded()) << ErrorText(r.error, Language::English);
  EXPECT_EQ(r.nTilesWritten, 1);
  EXPECT_EQ(r.tiles[0].nDiscs, 65537);
  EXPECT_EQ(r.tiles[0].nWhite, 64);  // all white
}

TEST_F(FaultTest, FullyCoveredTilesAreAsPaintedByTheReferenceWalk) {
  // Tiles wholly inside a large disc, with small discs inside as well, and
  // margins: the shortcut must give the reference walk's bytes.
  const std::string circles = "50 50 45\n30 30 2\n70 40 1\n5 5 3\n95 95 2\n";
  const std::string settings = "100 100 1 1 0 0\n10 2 3 2\n";
  const RunReport fast = Run(circles, settings);
  ASSERT_TRUE(fast.Succeeded());
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  for (const std::string& name : FilesIn(dir / "p")) tiles[name] = test::ReadBytes(dir / ("p/" + name));
  const RunReport reference = Run(circles, settings, 2048, WalkKind::Reference);
  ASSERT_TRUE(reference.Succeeded());
  for (const std::string& name : FilesIn(dir / "p")) EXPECT_EQ(test::ReadBytes(dir / ("p/" + name)), tiles[name]) << name;
  EXPECT_EQ(FilesIn(dir / "p").size(), tiles.size());
}

struct RefusedCase {
  const char* name;
  std::string circles;
  std::string settings;
  std::size_t memoryMiB;
  ErrorCode code;
  const char* mentions;  // in the English text
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFaultTest : public FaultTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFaultTest, RefusedBeforeAnythingIsTouched) {
  const RefusedCase& c = GetParam();
  const RunReport r = Run(c.circles, c.settings, c.memoryMiB);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error.code, c.code) << ErrorText(r.error, Language::English);
  EXPECT_NE(ErrorText(r.error, Language::English).find(c.mentions), std::string::npos)
      << ErrorText(r.error, Language::English);
  EXPECT_FALSE(fs::exists(dir / "p"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFaultTest,
    ::testing::Values(
        // 4 x 10^8 tiles of one pixel for a two-line list.
        RefusedCase{"FourHundredMillionTiles", "1 1 1\n2 2 1\n", "20000 20000 1 1 0 0\n1 0 1 1\n", 2048,
                    ErrorCode::MemoryBoundIndex, "--max-memory"},
        // A hundred discs that each reach all of a million blocks: refused by
        // counting, before the index is made or the folder touched.
        RefusedCase{"DiscsReachingAMillionBlocksEach", Repeat("500 500 2000\n", 100), "1000 1000 1 1 0 0\n1 0 1 1\n",
                    200, ErrorCode::MemoryBoundIndex, "the index of the discs needs"},
        RefusedCase{"NaNOffset", kExampleDiscs, "3000 2000 1 0.5 nan 1000\n1000 8 4 3\n", 2048,
                    ErrorCode::OffsetNotFinite, "fOffsetX = nan"},
        RefusedCase{"InfiniteOffset", kExampleDiscs, "3000 2000 1 0.5 1500 -inf\n1000 8 4 3\n", 2048,
                    ErrorCode::OffsetNotFinite, "fOffsetY = -inf"},
        RefusedCase{"Utf16List", std::string("\xFF\xFE" "1\0 \0" "2\0 \0" "3\0\n\0", 14), kExampleSettings, 2048,
                    ErrorCode::CircleListNoDiscs, "UTF-16"},
        RefusedCase{"NoDiscOnlyText", "x y r\nnot a disc\n", kExampleSettings, 2048, ErrorCode::CircleListNoDiscs,
                    "2 lines"},
        RefusedCase{"EmptyList", "", kExampleSettings, 2048, ErrorCode::CircleListNoDiscs, "it is empty"},
        RefusedCase{"ByteOrderMarkInSettings", kExampleDiscs, "\xEF\xBB\xBF" "3000 2000 1 0.5 1500 1000\n1000 8 4 3\n",
                    2048, ErrorCode::SettingsLineShort, "line 1"},
        RefusedCase{"CommaInSettings", kExampleDiscs, "2000,0 2000 1 0.5 0 0\n1000 8 4 3\n", 2048,
                    ErrorCode::SettingsLineShort, "gives 1 of the 6"},
        RefusedCase{"BlankFirstLine", kExampleDiscs, "\n3000 2000 1 0.5 0 0\n1000 8 4 3\n", 2048,
                    ErrorCode::SettingsLineShort, "gives 0 of the 6"},
        RefusedCase{"IntBeyondRange", kExampleDiscs, "3000 2000 1 0.5 0 0\n4294968296 8 4 3\n", 2048,
                    ErrorCode::SettingsValueOutOfRange, "nTileSize = 4294968296"}),
    [](const auto& info) { return info.param.name; });

// A list that does not fit the memory bound is sorted into a temporary disc
// store beside the folder and read from there, block by block: the tiles of
// a run that holds the list, the observer told, nothing left behind. The
// reference walk and the fidelity report read the list itself, and refuse
// it as before.
class TemporaryStoreTest : public FaultTest {
 protected:
  void SetUp() override {
    // 20,000 small discs over 10 x 7 blocks.
    std::string circles;
    char line[64];
    for (int i = 0; i < 20000; ++i) {
      std::snprintf(line, sizeof line, "%d.25 %d.5 %g\n", i * 37 % 2990 - 1495, i * 53 % 1990 - 995, 1 + i % 7 * 0.5);
      circles += line;
    }
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", "3000 2000 1 0.5 1500 1000\n200 8 3 3\n");
  }
  TileJob Job(const std::string& folder, WalkKind walk, std::size_t spare) {
    TileJob job = JobOf(dir / "c.txt", dir / "s.txt", folder, walk);
    OutputSettings s;
    EXPECT_FALSE(LoadOutputSettings(dir / "s.txt", s));
    // Room for the run's surfaces and tile records, and `spare` bytes.
    job.nMemoryCap = RunBytesBeforeDiscs(ComputeTilePlan(s), walk) + spare;
    return job;
  }
};

class StoreWatcher : public RunObserver {
 public:
  void TemporaryStore(const std::string& place, long long discs) override {
    paths.push_back(place);
    told.push_back(discs);
  }
  void Sorting(double done) override { lastShare = done; }
  std::vector<std::string> paths;
  std::vector<long long> told;
  double lastShare = -1;
};

TEST_F(TemporaryStoreTest, ListBeyondTheBoundRunsFromATemporaryStore) {
  StoreWatcher watcher;
  const RunReport held = RunTiles(Job("held", WalkKind::Fast, std::size_t{64} << 20), watcher);
  ASSERT_TRUE(held.Succeeded()) << ErrorText(held.error, Language::English);
  EXPECT_TRUE(watcher.paths.empty());
  EXPECT_FALSE(held.circleList.bStore);

  // 20,000 discs need about 400 KB held; 200 KB are left.
  const RunReport stored = RunTiles(Job("p", WalkKind::Fast, 200 << 10), watcher);
  ASSERT_TRUE(stored.Succeeded()) << ErrorText(stored.error, Language::English);
  // Beside the folder, told at once with the discs it sorts, its share
  // told as it goes; an unnamed file that nothing of is left behind.
  ASSERT_EQ(watcher.paths.size(), 1u);
  EXPECT_EQ(fs::path(watcher.paths[0]), fs::path(dir.Path()));
  EXPECT_GT(watcher.told[0], 10000);
  EXPECT_EQ(watcher.lastShare, 1);
  EXPECT_TRUE(stored.circleList.bStore);
  EXPECT_EQ(stored.circleList.sPath, dir / "c.txt");
  EXPECT_EQ(stored.circleList.sha256, held.circleList.sha256);
  EXPECT_EQ(stored.nDiscs, held.nDiscs);
  EXPECT_GT(held.nTilesWritten, 100);
  EXPECT_EQ(stored.nTilesWritten, held.nTilesWritten);
  for (const std::string& name : FilesIn(dir / "held")) {
    EXPECT_EQ(test::ReadBytes(dir / ("p/" + name)), test::ReadBytes(dir / ("held/" + name))) << name;
  }
  EXPECT_EQ(FilesIn(dir / "p"), FilesIn(dir / "held"));
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"c.txt", "held", "p", "s.txt"}));
}

TEST_F(TemporaryStoreTest, WhatReadsTheListItselfRefusesOneBeyondTheBound) {
  StoreWatcher watcher;
  TileJob fidelity = Job("p", WalkKind::Fast, 200 << 10);
  fidelity.bFidelity = true;
  for (const TileJob& job : {Job("p", WalkKind::Reference, 200 << 10), fidelity}) {
    const RunReport r = RunTiles(job, watcher);
    EXPECT_EQ(r.error.code, ErrorCode::CircleListTooLarge) << ErrorText(r.error, Language::English);
    EXPECT_FALSE(fs::exists(dir / "p"));
  }
  EXPECT_TRUE(watcher.paths.empty());

  // Nor do they read a store.
  OutputSettings s;
  SettingsText text;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s, &text));
  StoreReport made;
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "c.txt"), s, text, dir / "c.store", std::size_t{64} << 20, made));
  TileJob fromStore = Job("p", WalkKind::Fast, std::size_t{64} << 20);
  fromStore.sCircleListPath = dir / "c.store";
  fromStore.bFidelity = true;
  TileJob reference = Job("p", WalkKind::Reference, std::size_t{64} << 20);
  reference.sCircleListPath = dir / "c.store";
  for (const TileJob& job : {reference, fromStore}) {
    const RunReport r = RunTiles(job, watcher);
    EXPECT_EQ(r.error.code, ErrorCode::StoreCannotServe) << ErrorText(r.error, Language::English);
    EXPECT_FALSE(fs::exists(dir / "p"));
  }
}

// A read that fails is not the end of the file: /proc/self/mem opens, and its
// first read at offset 0 fails with EIO. Once such a list was taken for an
// empty one and the run "completed", removing the earlier tiles as stale.
TEST_F(FaultTest, InputWhoseReadFailsFailsTheRunAndRemovesNothing) {
  struct Case {
    bool list;  // the circle list, else the settings, fails to read
    ErrorCode code;
  } cases[] = {{true, ErrorCode::CircleListUnreadable}, {false, ErrorCode::SettingsUnreadable}};
  WriteText(dir / "c.txt", kExampleDiscs);
  WriteText(dir / "s.txt", kExampleSettings);
  fs::create_directory(dir / "p");
  WriteText(dir / "p/7.bmp", "a tile of an earlier run");
  for (const Case& c : cases) {
    for (const WalkKind walk : {WalkKind::Fast, WalkKind::Reference}) {
      const RunReport r = RunFiles(c.list ? "/proc/self/mem" : dir / "c.txt", c.list ? dir / "s.txt" : "/proc/self/mem",
                                   2048, walk);
      EXPECT_EQ(r.outcome, Outcome::Failed);
      EXPECT_EQ(r.error.code, c.code) << ErrorText(r.error, Language::English);
      EXPECT_EQ(r.error.nErrno, EIO);
      EXPECT_NE(ErrorText(r.error, Language::English).find(std::strerror(EIO)), std::string::npos);
      EXPECT_EQ(FilesIn(dir / "p"), std::set<std::string>{"7.bmp"});
    }
  }
}

TEST_F(FaultTest, CarriageReturnAloneEndsALine) {
  const RunReport r = Run("-1250 -750 20\r1250 750 20\r-1000 -750 5\r", kExampleSettings);
  ASSERT_TRUE(r.Succeeded());
  EXPECT_EQ(r.nDiscs, 3);
  EXPECT_EQ(r.skipped.nCount, 0);
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{"6.bmp", "19.bmp", "20.bmp"}));
}

TEST_F(FaultTest, OverlongLineIsSkippedAndTheRestDrawn) {
  std::string circles = "-1250 -750 20\n";
  circles += std::string(5 << 20, '7');  // a line of 5 MiB
  circles += "\n1250 750 20\n";
  const RunReport r = Run(circles, kExampleSettings);
  ASSERT_TRUE(r.Succeeded());
  EXPECT_EQ(r.nDiscs, 2);
  EXPECT_EQ(r.skipped.nCount, 1);
  EXPECT_EQ(r.skipped.nTooLong, 1);
  EXPECT_EQ(r.skipped.firstLines, std::vector<long long>{2});
  // The reference walk reads the list again for each block: it counts the
  // same lines.
  const RunReport reference = Run(circles, kExampleSettings, 2048, WalkKind::Reference);
  ASSERT_TRUE(reference.Succeeded());
  EXPECT_EQ(reference.skipped.nCount, 1);
  EXPECT_EQ(reference.skipped.nTooLong, 1);
}

TEST_F(FaultTest, ListFromAPipeIsReadOnceAndRefusedByTheReferenceWalk) {
  WriteText(dir / "s.txt", kExampleSettings);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::thread writer([&] { WriteText(dir / "pipe", kExampleDiscs); });
  const RunReport fast = RunFiles(dir / "pipe", dir / "s.txt");
  writer.join();
  ASSERT_TRUE(fast.Succeeded()) << ErrorText(fast.error, Language::English);
  EXPECT_EQ(fast.nTilesWritten, 3);
  EXPECT_EQ(fast.circleList.nBytes, static_cast<long long>(std::string(kExampleDiscs).size()));

  fs::remove_all(dir / "p");
  const RunReport reference = RunFiles(dir / "pipe", dir / "s.txt", 2048, WalkKind::Reference);
  EXPECT_EQ(reference.error.code, ErrorCode::ListNotRegular);
  EXPECT_FALSE(fs::exists(dir / "p"));
}

TEST_F(FaultTest, SecondRunIntoAHeldFolderIsRefusedAtOnce) {
  fs::create_directory(dir / "p");
  WriteText(dir / "p/7.bmp", "a tile of the run that holds the folder");
  Folder held;
  ASSERT_FALSE(held.Open(dir / "p", Folder::Lock::Exclusive));
  const RunReport r = Run(kExampleDiscs, kExampleSettings);
  EXPECT_EQ(r.error.code, ErrorCode::FolderBusy);
  EXPECT_NE(ErrorText(r.error, Language::English).find(dir / "p"), std::string::npos);
  EXPECT_EQ(FilesIn(dir / "p"), std::set<std::string>{"7.bmp"});
}

TEST_F(FaultTest, TemporariesOfDeadRunsGoOtherDotFilesStay) {
  fs::create_directory(dir / "p");
  for (const char* name : {".5.bmp.part29093-17", ".halvex-run.json.part1-2", ".notes", ".5.bmp.partial"}) {
    WriteText(dir / (std::string("p/") + name), "left behind");
  }
  ASSERT_TRUE(Run(kExampleDiscs, kExampleSettings).Succeeded());
  EXPECT_EQ(FilesIn(dir / "p"), (std::set<std::string>{".notes", ".5.bmp.partial", "6.bmp", "19.bmp", "20.bmp"}));
}

TEST_F(FaultTest, ListThatIsAFolderMakesNoFolderAndSaysWhy) {
  fs::create_directory(dir / "c.txt");
  WriteText(dir / "s.txt", kExampleSettings);
  const RunReport r = RunFiles(dir / "c.txt", dir / "s.txt");
  EXPECT_EQ(r.error.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(r.error.nErrno, EISDIR);
  EXPECT_EQ(ErrorText(r.error, Language::Chinese),
            "TXT file in use\n" + (dir / "c.txt") + "：" + std::strerror(EISDIR));
  EXPECT_FALSE(fs::exists(dir / "p"));
}

TEST_F(FaultTest, UnreadableListMakesNoFolderAndSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteText(dir / "c.txt", kExampleDiscs);
  fs::permissions(dir / "c.txt", fs::perms::none);
  WriteText(dir / "s.txt", kExampleSettings);
  const RunReport r = RunFiles(dir / "c.txt", dir / "s.txt");
  EXPECT_EQ(r.error.code, ErrorCode::CircleListUnreadable);
  EXPECT_EQ(r.error.nErrno, EACCES);
  EXPECT_NE(ErrorText(r.error, Language::Chinese).find("TXT file in use"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "p"));
}

}  // namespace
}  // namespace halvex
