// The tiling engine: one call turns a circle list and an output settings file
// into the numbered tile files of a folder. The desktop and the command line
// both run it; it reports progress and asks whether to stop through an
// observer, and returns what it did.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "layout/circlelist.h"
#include "layout/discsource.h"
#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "messages/messages.h"
#include "output/fidelity.h"
#include "output/runrecord.h"
#include "output/stagefile.h"
#include "output/tileplan.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "platform/sha256.h"

namespace halvex {

// Paths of the run (the output path, the folder and every tile path) hold at
// most this many characters.
inline constexpr std::size_t kMaxPathChars = 255;
// Default bound on the memory of one run's surfaces and buffers.
inline constexpr std::size_t kDefaultMemoryCap = std::size_t{2} << 30;
// Default longest side of the overview picture.
inline constexpr int kDefaultOverviewSize = 4096;

struct TileJob {
  std::string sCircleListPath;
  std::string sSettingsPath;
  std::string sFolder;  // where the tiles go; made when missing
  // The record the settings file is loaded over: fields that a short file
  // does not reach keep these values.
  OutputSettings settings;
  int nJobs = 1;  // render threads of the fast walk (the reference walk has one)
  std::size_t nMemoryCap = kDefaultMemoryCap;
  WalkKind walk = WalkKind::Fast;

  std::string sTool = "halvex-tiles";  // who runs it, for the manifest
  std::string sManifestCsv;            // also the manifest's tiles as a table here
  std::string sOverviewPath;           // a PNG overview of the layout here
  int nOverviewSize = kDefaultOverviewSize;
  bool bOverviewGrid = false;          // the tile borders and numbers drawn over it
  bool bFidelity = false;              // measure how faithfully the discs are drawn
  std::string sFidelityCsv;            // and give every disc's figures here

  // Shard nShard of nShards (1 <= nShard <= nShards), or the whole run (0 of
  // 0): a shard renders only its blocks, shares the folder with the other
  // shards, writes its manifest under its own name and removes no tile.
  int nShard = 0, nShards = 0;

  // How the layout file is read: its format and, for one that names units,
  // the unit of numbers without one (dLayoutUnitUm below is what they become).
  InputOptions input;
  TileFormat format = TileFormat::Bmp;  // the tiles' files
  double dLayoutUnitUm = 1;             // micrometres in a layout unit: the tiles' physical pixel size
  // The stage job file here (a CSV table) and as kStageJsonName in the
  // folder, written when the run completes with every tile written.
  std::string sStageCsv;
  StageOptions stage;
};

// Refuses a job whose reports would replace one of its inputs, one
// another, or a file of its folder that a run writes or records; and one
// whose inputs lie in its folder under such a name (OutputOverwrites).
[[nodiscard]] Error CheckJobPaths(const TileJob& job);

// Where the run is at tile row `at` of the plan, for the caption the
// desktop shows (RunProgressCaption makes its text).
RunPosition RunPositionOf(const TilePlan& plan, const TileRowPosition& at);

// What a run tells while it works. Every call comes on the thread that called
// RunTiles, never on a render thread, so an observer needs no locking of its
// own; the values it is handed are copies.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Asked before every tile row (while render threads work, every few
  // milliseconds and whenever one begins a row): true stops the run at the
  // next tile row of every thread. The desktop pumps its messages here.
  virtual bool ShouldStop() { return false; }
  // A tile row has begun.
  virtual void TileRowBegun(const TilePlan& /*plan*/, const TileRowPosition& /*at*/) {}
  // The list is too large to hold within the memory bound: its `discs`
  // discs (as far as they can be told before they are read) are being
  // sorted into a temporary disc store in the folder `place`, an unnamed
  // file that goes with the run, and read from there.
  virtual void TemporaryStore(const std::string& /*place*/, long long /*discs*/) {}
  // The share of that sort done, from 0 to 1.
  virtual void Sorting(double /*done*/) {}
  // Tiles walked so far, of the plan's total.
  virtual void TilesDone(long long /*done*/, long long /*total*/) {}
};

// What a run did, for whoever ran it: the record its manifest keeps, and
// what the manifest does not say.
struct RunReport : RunRecord {
  std::string sFolder;
  bool bSettingsLoaded = false;
  long long nTilesWalked = 0;       // cut and either written, blank or failed
  std::vector<Error> reportErrors;  // the manifest, overview or tables that could not be written

  bool Succeeded() const {
    return outcome == Outcome::Completed && nTilesFailed == 0 && reportErrors.empty();
  }
};

// Runs the job: loads the settings over job.settings, checks the plan, makes
// the folder, reads the list and walks every block, writing each tile that
// holds a white pixel as "<n>.bmp" (or the job's format) over any earlier
// file of that number; a folder of tiles of another format is refused. Only
// a run that completes with every tile written removes the numbered tiles it
// did not write (blank this time, or beyond this layout); an aborted or
// failed one leaves them. Last, once the folder exists, it writes the
// manifest (kManifestName) and the reports the job asks for. Failures come
// back in the report; nothing is thrown. `cache`, when given, keeps the
// parsed list for the next run and the preview.
RunReport RunTiles(const TileJob& job, RunObserver& observer, DiscListCache* cache = nullptr);

// What a run does before it touches the folder: loads the settings over
// job.settings into the report, checks them, the plan and the memory bound,
// parses the list (its digest and tallies into the report) and indexes it.
// False, with the report failed or aborted, when the run cannot go on.
class BlockIndex;
class DiscStore;
struct StoreCounts;
struct PreparedRun {
  std::shared_ptr<const DiscList> list;
  // The discs by the blocks they reach, for the fast walk and for weighing
  // the blocks of shards; built here, so that one too large for the memory
  // bound is refused before the folder is touched.
  std::shared_ptr<const BlockIndex> index;
  // Or, in place of both, the disc store the blocks' discs are read from
  // as they are painted: one given as the run's input, or one the run made
  // for a list too large to hold.
  std::shared_ptr<const DiscStore> store;
  // Or, for a plan of the run alone, what each block would hold, counted
  // in a pass over the list that keeps none of it.
  std::shared_ptr<const StoreCounts> counts;
  std::size_t nBudget = 0;  // memory left for the walk

  // The discs of block (bx, by), from 1: the index's or the store's count.
  long long DiscsOf(int bx, int by) const;
  // The most discs one block has.
  long long MostInABlock() const;
};
// With `countOnly` (a plan of the run, no walk), a text list that is a file
// is counted block by block in one pass and not held.
bool PrepareRun(const TileJob& job, RunObserver& observer, DiscListCache* cache, RunReport& report,
                PreparedRun& prepared, bool countOnly = false);

// The checks of loaded settings that come before anything is touched: every
// value given (a file that does not give one is refused whatever the record
// held before, so that a result does not depend on an earlier run), each in
// range, and a sound tile plan.
[[nodiscard]] Error CheckSettings(const std::string& path, const OutputSettings& s, const TilePlan& plan,
                                  const SettingsText& text);

// The memory a run of this plan takes before any disc: one worker's surfaces,
// the records of the tiles and the buffers of the manifest. A bound below it
// is refused.
std::size_t RunBytesBeforeDiscs(const TilePlan& plan, WalkKind walk, TileFormat format = TileFormat::Bmp);

// The time now, UTC, ISO 8601 to the second: the times of a manifest.
std::string UtcNow();

// Once a run (or a merge of shards) is over: when `removeStale`, removes the
// numbered tiles of the folder that the report does not record as written
// (nStaleRemoved); then notes those that stay without being written by it
// (keptEarlier, bEarlierKept). `earlier` stands for the folder's tiles when
// it cannot be read.
void SettleNumberedTiles(const Folder& folder, bool removeStale, const std::vector<long long>& earlier,
                         RunReport& report);

// A run (or merge) whose tiles all went well but whose manifest, overview,
// table or removal of stale tiles failed has failed: its outcome becomes
// Failed, its error the first of those (all stay in reportErrors).
void ReportErrorsFail(RunReport& report);

// The name of the job's manifest in its folder: kManifestName, or the shard's.
std::string ManifestNameOf(const TileJob& job);

// The output folder named by an output path: the path less its last four
// characters (".bmp" for the usual name). OutputPathTooShort or
// OutputPathTooLong when the path does not fit.
[[nodiscard]] Error OutputFolderOf(const std::string& outputPath, std::string& folder);

// The job both front ends start from: the circle list, the settings and the
// folder the output path names (OutputFolderOf's errors); the rest as a
// TileJob has it.
[[nodiscard]] Error MakeTileJob(const std::string& circleListPath, const std::string& settingsPath,
                                const std::string& outputPath, TileJob& job);

// The job's input options, with its layout unit.
InputOptions InputOf(const TileJob& job);

// Extension of a path's last component, without the dot; empty when none.
std::string FileExtOf(std::string_view path);

}  // namespace halvex
