// The record of a run: what its manifest says (and what a merge of shards
// writes as the whole run's), apart from the engine that makes it, so that
// the manifest, the merge and the desktop share one model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout/celllayout.h"
#include "layout/circlelist.h"
#include "layout/outputsettings.h"
#include "output/fidelity.h"
#include "output/tileplan.h"
#include "output/tilesink.h"
#include "platform/error.h"
#include "platform/sha256.h"

namespace halvex {

// The run manifest in the output folder: a name no tile can take.
inline constexpr const char* kManifestName = "halvex-run.json";

enum class WalkKind {
  Fast,       // the list parsed once, discs indexed by block, blocks on threads
  Reference,  // the list read for every block, every disc painted on every block
};

// What became of one tile of the plan.
struct TileRecord {
  enum class Status : std::uint8_t {
    NotWalked,  // the run stopped before it
    Blank,      // no white pixel: no file
    Written,
    Failed,     // could not be written
  };
  Status status = Status::NotWalked;
  bool bEarlierKept = false;  // a file of an earlier run stays under its number
  long long nDiscs = 0;       // discs whose rectangle meets the tile's window
  long long nWhite = 0;       // white pixels, margins included
  long long nBytes = 0;       // the file's size
  Sha256Digest sha256{};      // the file's digest
};

// An input file as the run found it.
struct InputFile {
  std::string sPath;
  // The circle list was read through a disc store made of it: one given
  // as the input (sPath names the store) or one the run made of the list
  // (sPath names the list); the bytes and digest are the list's either way.
  bool bStore = false;
  std::string sFormat = "text";  // the circle list's: an InputFormatName
  long long nBytes = 0;
  Sha256Digest sha256{};
  // A cell layout's: the layers read ("" all) and whether shapes that are
  // not discs were left out; what the layout held, once read.
  std::string sLayers;
  bool bSkipNonCircles = false;
  double dUnitUm = 0;  // the unit asked for numbers the file gives none for (--unit); 0: none
  std::shared_ptr<const LayoutSummary> layout;
};

// Where a run is: render block (bx, by), tile row ty within it.
struct TileRowPosition {
  int bx = 0, by = 0, ty = 0;
};

struct RunRecord {
  enum class Outcome {
    NotRun,
    Completed,  // every tile walked (some may have failed: nTilesFailed)
    Aborted,    // stopped by the observer; the tiles written are complete
    Failed,     // refused or stopped by `error`
  };
  Outcome outcome = Outcome::NotRun;
  Error error;            // why the run failed
  Error firstTileError;   // the first tile that could not be written
  OutputSettings settings;  // the record after the load
  TilePlan plan;
  long long nTilesTotal = 0;  // tiles of the plan (not skipped)
  long long nTilesWritten = 0;
  long long nTilesBlank = 0;
  long long nTilesFailed = 0;
  long long nReplaced = 0;      // earlier tiles this run wrote over
  long long nStaleRemoved = 0;  // earlier tiles this run did not write, removed when it completed
  std::vector<long long> keptEarlier;  // numbers of earlier tiles left in place
  TileRowPosition stoppedAt;  // aborted: the tile row that was not begun
  long long nDiscs = 0;       // discs the list gave
  SkippedLines skipped;

  std::vector<TileRecord> tiles;  // every tile of the plan, by number - 1
  InputFile circleList, settingsFile;
  SettingsText settingsText;        // the settings file's two lines as read
  std::string sStarted, sFinished;  // UTC, ISO 8601
  WalkKind walk = WalkKind::Fast;
  TileFormat format = TileFormat::Bmp;  // of the tiles' files
  double dLayoutUnitUm = 1;             // micrometres in a layout unit
  int nJobs = 0;                    // threads the walk had
  bool bFidelity = false;
  FidelitySummary fidelity;
  int nShard = 0, nShards = 0;      // shard nShard of nShards; 0 of 0 for a whole run
  std::vector<int> shardBlocks;     // a shard's blocks, by slot ((bx - 1) * nBlocksY + by - 1)
  long long nShardWeight = 0;       // their discs and tiles (see AssignShards)

  // Whether this run wrote tile `number` (1 and up; beyond the plan: no).
  bool Wrote(long long number) const {
    return number <= static_cast<long long>(tiles.size()) &&
           tiles[static_cast<std::size_t>(number) - 1].status == TileRecord::Status::Written;
  }
};

// "completed", "aborted", "failed" ("not-run" before a run): the outcome as
// the manifest and the command line's JSON name it.
const char* OutcomeName(RunRecord::Outcome outcome);

}  // namespace halvex
