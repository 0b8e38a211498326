// What a run leaves on record: a manifest that says the run's outcome
// whatever failed, outputs that never replace an input or a file the run
// records, a run refused before the folder is touched when no disc lands on
// its raster or its reports do not fit the memory bound, a temporary store
// that nothing is left of, and names no plan can give left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "layout/discsource.h"
#include "messages/messages.h"
#include "output/blockrender.h"
#include "output/discstore.h"
#include "output/engine.h"
#include "output/outputpaths.h"
#include "output/overview.h"
#include "output/verify.h"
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

std::string Message(const Error& e) { return ErrorText(e, Language::English); }

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir / "l.txt", kExampleDiscs);
    WriteText(dir / "s.txt", kExampleSettings);
  }
  TileJob Job(const std::string& out = "o") const {
    TileJob job;
    job.sCircleListPath = dir / "l.txt";
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / out;
    return job;
  }
  TempDir dir;
  RunObserver quiet;
};

// A report that cannot be written fails the run, and the manifest on disk
// says so: verify does not pass a folder whose run failed. The stage job
// file is written only beside a run that completed with all it was asked.
TEST_F(RecordTest, AReportThatCannotBeWrittenFailsTheManifestToo) {
  const struct Case {
    const char* name;
    std::function<void(TileJob&, const TempDir&)> ask;
  } cases[] = {
      {"stage", [](TileJob& j, const TempDir& d) { j.sStageCsv = d / "missing/stage.csv"; }},
      {"overview", [](TileJob& j, const TempDir& d) { j.sOverviewPath = d / "missing/o.png"; }},
      {"table", [](TileJob& j, const TempDir& d) { j.sManifestCsv = d / "missing/m.csv"; }},
      {"fidelity", [](TileJob& j, const TempDir& d) {
         j.bFidelity = true;
         j.sFidelityCsv = d / "missing/f.csv";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileJob job = Job(c.name);
    // The stage job file asked for as well, where it is not the failure.
    if (std::string(c.name) != "stage") job.sStageCsv = dir / (std::string(c.name) + "-stage.csv");
    c.ask(job, dir);
    const RunReport r = RunTiles(job, quiet);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.error.code, ErrorCode::ReportWriteFailed) << Message(r.error);
    EXPECT_EQ(r.nTilesWritten, 3);
    const nlohmann::json m = ReadJson(job.sFolder + "/halvex-run.json");
    EXPECT_EQ(m["outcome"]["result"], "failed");
    EXPECT_EQ(m["outcome"]["error"]["code"], "report-write-failed");
    VerifyJob check;
    check.sFolder = job.sFolder;
    const VerifyReport v = VerifyFolder(check);
    ASSERT_FALSE(v.problems.empty());
    EXPECT_EQ(v.problems.front().code, ErrorCode::RunIncomplete);
    EXPECT_FALSE(fs::exists(job.sFolder + "/halvex-stage.json"));
    EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "-stage.csv")));
  }
}

// A re-run that fails leaves no stage job file of the run before it: the
// table it names is withdrawn as the manifest is.
TEST_F(RecordTest, AFailedRerunWithdrawsTheEarlierStageTable) {
  TileJob job = Job();
  job.sStageCsv = dir / "stage.csv";
  ASSERT_TRUE(RunTiles(job, quiet).Succeeded());
  ASSERT_TRUE(fs::exists(dir / "stage.csv"));
  ASSERT_TRUE(fs::exists(dir / "o/halvex-stage.json"));
  job.sOverviewPath = dir / "missing/o.png";
  const RunReport again = RunTiles(job, quiet);
  EXPECT_EQ(again.outcome, Outcome::Failed);
  EXPECT_FALSE(fs::exists(dir / "stage.csv"));
  EXPECT_FALSE(fs::exists(dir / "o/halvex-stage.json"));
}

// An output that names an input, another output, or a file of the run's
// folder that the run writes or records is refused before anything is
// written; so is an input that lies in the folder under such a name.
TEST_F(RecordTest, OutputsThatWouldReplaceWhatTheRunReadsOrRecordsAreRefused) {
  using What = Error::Overwrites;
  ASSERT_TRUE(RunTiles(Job(), quiet).Succeeded());
  WriteText(dir / "o/notes.txt", "the user's");
  const std::set<std::string> before = FilesIn(dir / "o");
  const struct Case {
    const char* name;
    std::function<void(TileJob&, const TempDir&)> ask;
    What what;
  } cases[] = {
      {"table-a-tile", [](TileJob& j, const TempDir& d) { j.sManifestCsv = d / "o/3.bmp"; }, What::FolderFile},
      {"overview-a-tile", [](TileJob& j, const TempDir& d) { j.sOverviewPath = d / "o/5.bmp"; }, What::FolderFile},
      {"stage-a-tile", [](TileJob& j, const TempDir& d) { j.sStageCsv = d / "o/7.bmp"; }, What::FolderFile},
      {"fidelity-a-tile",
       [](TileJob& j, const TempDir& d) {
         j.bFidelity = true;
         j.sFidelityCsv = d / "o/./9.bmp";
       },
       What::FolderFile},
      {"overview-the-manifest", [](TileJob& j, const TempDir& d) { j.sOverviewPath = d / "o/halvex-run.json"; },
       What::FolderFile},
      {"stage-a-png-tile", [](TileJob& j, const TempDir& d) { j.sStageCsv = d / "o/12.png"; }, What::FolderFile},
      {"table-the-list", [](TileJob& j, const TempDir& d) { j.sManifestCsv = d / "l.txt"; }, What::Input},
      {"stage-the-list", [](TileJob& j, const TempDir& d) { j.sStageCsv = d / "o/../l.txt"; }, What::Input},
      {"overview-the-settings", [](TileJob& j, const TempDir& d) { j.sOverviewPath = d / "s.txt"; }, What::Input},
      {"fidelity-a-link-to-the-list",
       [](TileJob& j, const TempDir& d) {
         fs::create_symlink(d / "l.txt", d / "link.txt");
         j.bFidelity = true;
         j.sFidelityCsv = d / "link.txt";
       },
       What::Input},
      {"two-reports-one-file",
       [](TileJob& j, const TempDir& d) {
         j.sManifestCsv = d / "r.out";
         j.sOverviewPath = d / "r.out";
       },
       What::OtherOutput},
      {"list-in-the-folder",
       [](TileJob& j, const TempDir& d) {
         fs::copy_file(d / "l.txt", d / "o/40.bmp");
         j.sCircleListPath = d / "o/40.bmp";
       },
       What::InputInFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileJob job = Job();
    c.ask(job, dir);
    const std::set<std::string> named = FilesIn(dir / "o");
    const auto stamp = fs::last_write_time(dir / "o/halvex-run.json");
    const RunReport r = RunTiles(job, quiet);
    EXPECT_EQ(r.error.code, ErrorCode::OutputOverwrites) << Message(r.error);
    EXPECT_EQ(r.error.n[0], static_cast<long long>(c.what)) << Message(r.error);
    EXPECT_EQ(FilesIn(dir / "o"), named);
    EXPECT_EQ(fs::last_write_time(dir / "o/halvex-run.json"), stamp);
    fs::remove(dir / "o/40.bmp");
  }
  EXPECT_EQ(FilesIn(dir / "o"), before);
  EXPECT_EQ(test::ReadBytes(dir / "l.txt").size(), std::string(kExampleDiscs).size());
  EXPECT_EQ(test::ReadBytes(dir / "s.txt").size(), std::string(kExampleSettings).size());
  // Devices are written in place, never replaced: they may be named twice.
  TileJob devices = Job();
  devices.sManifestCsv = "/dev/null";
  devices.sOverviewPath = "/dev/null";
  EXPECT_TRUE(RunTiles(devices, quiet).Succeeded());
}

// A run none of whose discs lands on the raster is refused before the
// folder is touched, naming where the discs lie and where the raster does,
// whatever reads the list; and so is a store of such a list.
TEST_F(RecordTest, ARunWithNoDiscOnItsRasterIsRefusedBeforeTheFolderIsTouched) {
  // The worked example's raster spans x -1504 to 1504, y -1004 to 1004.
  WriteText(dir / "far.txt", "50000 50000 5\n60000 52000 7\n");
  for (const auto& [name, walk, shards] : {std::tuple{"fast", WalkKind::Fast, 0}, {"reference", WalkKind::Reference, 0},
                                           {"shard", WalkKind::Fast, 2}}) {
    SCOPED_TRACE(name);
    TileJob job = Job(name);
    job.sCircleListPath = dir / "far.txt";
    job.walk = walk;
    job.nShards = shards;
    job.nShard = shards ? 1 : 0;
    const RunReport r = RunTiles(job, quiet);
    EXPECT_EQ(r.error.code, ErrorCode::NoDiscOnRaster) << Message(r.error);
    EXPECT_FALSE(fs::exists(job.sFolder));
    const std::string text = Message(r.error);
    EXPECT_NE(text.find("x 49995 to 60007, y 49995 to 52007"), std::string::npos) << text;
    EXPECT_NE(text.find("x -1504 to 1504, y -1004 to 1004"), std::string::npos) << text;
  }
  OutputSettings s;
  SettingsText text;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s, &text));
  StoreReport made;
  const Error e = MakeDiscStore(TextDiscSource(dir / "far.txt"), s, text, dir / "far.store", 1 << 20, made);
  EXPECT_EQ(e.code, ErrorCode::NoDiscOnRaster) << Message(e);
  EXPECT_FALSE(fs::exists(dir / "far.store"));
  // A list held within the bound or sorted into a temporary store alike.
  TileJob sorted = Job("sorted");
  sorted.sCircleListPath = dir / "far.txt";
  sorted.nMemoryCap = RunBytesBeforeDiscs(ComputeTilePlan(s), WalkKind::Fast) + 64;
  const RunReport r = RunTiles(sorted, quiet);
  EXPECT_EQ(r.error.code, ErrorCode::NoDiscOnRaster) << Message(r.error);
  EXPECT_FALSE(fs::exists(sorted.sFolder));
}

// The overview's counts and picture, and the fidelity report's figures of
// every disc, count against the memory bound: a run that would need more
// is refused before the folder is touched, naming what needs it.
TEST_F(RecordTest, TheOverviewAndTheFidelityReportCountAgainstTheBound) {
  OutputSettings s;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s));
  const TilePlan plan = ComputeTilePlan(s);
  const std::size_t base = RunBytesBeforeDiscs(plan, WalkKind::Fast) + (std::size_t{1} << 20);

  TileJob overview = Job("ov");
  overview.sOverviewPath = dir / "o.png";
  overview.nOverviewSize = 4096;
  overview.bOverviewGrid = true;
  const std::size_t need = OverviewImage::BytesFor(plan, 4096, true);
  // A 6000 x 4000 raster at 4096 px: 3000 x 2000 pixels, over 50 MB with the grid.
  EXPECT_GT(need, std::size_t{50} << 20);
  overview.nMemoryCap = base + need / 2;
  RunReport r = RunTiles(overview, quiet);
  EXPECT_EQ(r.error.code, ErrorCode::MemoryBoundIndex) << Message(r.error);
  EXPECT_EQ(r.error.n[2], static_cast<long long>(Error::Needs::Overview));
  EXPECT_FALSE(fs::exists(overview.sFolder));
  overview.nMemoryCap = base + need;
  r = RunTiles(overview, quiet);
  EXPECT_TRUE(r.Succeeded()) << Message(r.error);

  // 20,000 discs: their figures and table take some megabytes.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += std::to_string(i % 200 * 7 - 700) + " " + std::to_string(i / 200 * 9 - 450) + " 2\n";
  WriteText(dir / "many.txt", many);
  TileJob fidelity = Job("fid");
  fidelity.sCircleListPath = dir / "many.txt";
  fidelity.bFidelity = true;
  fidelity.sFidelityCsv = dir / "f.csv";
  const std::size_t figures = FidelityBytesFor(20000, true);
  fidelity.nMemoryCap = base + figures / 2;
  r = RunTiles(fidelity, quiet);
  EXPECT_EQ(r.error.code, ErrorCode::MemoryBoundIndex) << Message(r.error);
  EXPECT_EQ(r.error.n[2], static_cast<long long>(Error::Needs::Fidelity));
  EXPECT_FALSE(fs::exists(fidelity.sFolder));
  fidelity.nMemoryCap = base + 2 * figures;
  r = RunTiles(fidelity, quiet);
  EXPECT_TRUE(r.Succeeded()) << Message(r.error);
}

// A source that says it places more discs than any disk holds (a layout of
// arrays of arrays does, in a few hundred bytes).
class CountedSource final : public DiscSource {
 public:
  CountedSource(std::string path, long double count) : path_(std::move(path)), count_(count) {}
  const std::string& Path() const override { return path_; }
  Error Count(long double& count) const override {
    count = count_;
    return {};
  }
  Error ReadAll(std::shared_ptr<const DiscList>&, const ParseLimits&) override { return Unread(); }
  Error ForEachDisc(ListTally& tally, const std::function<bool(float, float, float)>& visit) const override {
    ++passes;
    ++tally.nDiscs;
    visit(0, 0, 1);
    return {};
  }
  mutable int passes = 0;

 private:
  Error Unread() const { return SystemError(ErrorCode::CircleListUnreadable, path_, EIO); }
  std::string path_;
  long double count_;
};

// What a layout expands to is judged against the scratch space before its
// discs are sorted: told at once, without a pass over them.
TEST_F(RecordTest, ALayoutThatExpandsBeyondTheScratchSpaceIsRefusedAtOnce) {
  OutputSettings s;
  SettingsText text;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s, &text));
  const CountedSource huge(dir / "l.txt", 1e15L);  // 16 PB of entries
  StoreReport made;
  const Error e = MakeDiscStore(huge, s, text, dir / "huge.store", 1 << 20, made);
  EXPECT_EQ(e.code, ErrorCode::ScratchTooSmall) << Message(e);
  EXPECT_EQ(huge.passes, 0);
  EXPECT_GE(e.n[0], 16'000'000'000'000'000LL);
  EXPECT_FALSE(fs::exists(dir / "huge.store"));
  EXPECT_NE(Message(e).find("1e+15 discs"), std::string::npos) << Message(e);
  // The room a store takes: its entries, and as much again when they spill.
  EXPECT_EQ(StoreScratchBytes(1000, std::size_t{1} << 30), 1000 * kStoreEntryBytes + kStoreHeaderBytes);
  EXPECT_EQ(StoreScratchBytes(1000, 1000), 2000 * kStoreEntryBytes + kStoreHeaderBytes);
}

// The temporary store a run sorts a long list into has no name from the
// start, nor has the scratch file of its sort: a process killed while it
// sorts leaves nothing beside the folder.
TEST_F(RecordTest, ATemporaryStoreHasNoNameWhileItIsSorted) {
  std::string circles;
  for (int i = 0; i < 20000; ++i) {
    circles += std::to_string(i * 37 % 2990 - 1495) + ".25 " + std::to_string(i * 53 % 1990 - 995) + ".5 2\n";
  }
  WriteText(dir / "c.txt", circles);
  class Looking : public RunObserver {
   public:
    explicit Looking(const TempDir& d) : dir_(d) {}
    void Sorting(double) override {
      ++looks;
      if (FilesIn(dir_.Path().string()) != std::set<std::string>{"c.txt", "l.txt", "s.txt"}) ++named;
    }
    int looks = 0, named = 0;

   private:
    const TempDir& dir_;
  } looking(dir);
  // Small tiles: a block's surfaces and discs fit beside a short sort.
  WriteText(dir / "s.txt", "3000 2000 1 0.5 1500 1000\n200 8 3 3\n");
  OutputSettings s;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s));
  TileJob job = Job("p");
  job.sCircleListPath = dir / "c.txt";
  // Room for the run's surfaces and records, and a spill of its sort.
  job.nMemoryCap = RunBytesBeforeDiscs(ComputeTilePlan(s), WalkKind::Fast) + (200 << 10);
  const RunReport r = RunTiles(job, looking);
  ASSERT_TRUE(r.Succeeded()) << OutcomeName(r.outcome) << " " << Message(r.error) << " "
                             << (r.reportErrors.empty() ? "" : Message(r.reportErrors.front()));
  EXPECT_TRUE(r.circleList.bStore);
  EXPECT_GT(looking.looks, 0);
  EXPECT_EQ(looking.named, 0);
}

// A run from a store is charged what its renderer holds of the largest
// block (under the classic rule no rows of the centre rule's), not an index
// it does not build; what it cannot hold it names as that.
TEST_F(RecordTest, ARunFromAStoreIsChargedWhatItsRendererHolds) {
  std::string dense;
  for (int i = 0; i < 50000; ++i) {
    dense += std::to_string(i % 250 * 16 - 1490) + " " + std::to_string(i / 250 * 10 - 990) + " 1.5\n";
  }
  WriteText(dir / "dense.txt", dense);
  OutputSettings s;
  SettingsText text;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s, &text));
  StoreReport made;
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "dense.txt"), s, text, dir / "dense.store", 1 << 30, made));
  DiscStore store;
  const TilePlan plan = ComputeTilePlan(s);
  ASSERT_FALSE(store.Open(dir / "dense.store", text.sha256, plan));
  const auto most = static_cast<std::size_t>(store.MostInABlock());
  ASSERT_GT(most, 5000u);
  const std::size_t classic = BlockIndex::RendererBytesFor(most, PixelRule::Classic);
  EXPECT_LT(classic, BlockIndex::RendererBytesFor(most, PixelRule::Centre));
  const std::size_t charge = RunBytesBeforeDiscs(plan, WalkKind::Fast) + classic + most * kStoreEntryBytes;
  TileJob job = Job("dense");
  job.sCircleListPath = dir / "dense.store";
  job.nJobs = 1;
  job.nMemoryCap = charge;
  const RunReport r = RunTiles(job, quiet);
  EXPECT_TRUE(r.Succeeded()) << Message(r.error);
  job.nMemoryCap = charge - 1;
  const RunReport refused = RunTiles(job, quiet);
  EXPECT_EQ(refused.error.code, ErrorCode::MemoryBoundIndex) << Message(refused.error);
  EXPECT_EQ(refused.error.n[2], static_cast<long long>(Error::Needs::BlockDiscs));
  EXPECT_EQ(refused.error.n[3], static_cast<long long>(most));
}

// Names that no plan can give (numbers past the largest tile number) are
// not tiles: a completed run leaves them, verify does not read them.
TEST_F(RecordTest, NumberedNamesBeyondAnyPlanAreNotTiles) {
  fs::create_directory(dir / "o");
  for (const char* name : {"99999999999999999999.bmp", "2147483648.bmp", "40.bmp"}) WriteText(dir / ("o/" + std::string(name)), "x");
  const RunReport r = RunTiles(Job(), quiet);
  ASSERT_TRUE(r.Succeeded()) << Message(r.error);
  EXPECT_EQ(r.nStaleRemoved, 1);  // 40.bmp, beyond this plan's 24 tiles
  EXPECT_TRUE(fs::exists(dir / "o/99999999999999999999.bmp"));
  EXPECT_TRUE(fs::exists(dir / "o/2147483648.bmp"));
  VerifyJob check;
  check.sFolder = dir / "o";
  const VerifyReport v = VerifyFolder(check);
  EXPECT_TRUE(v.Ok()) << (v.problems.empty() ? Message(v.error) : Message(v.problems.front()));
}

}  // namespace
}  // namespace halvex
