// The run manifest: what a run wrote into its folder, tile by tile, with the
// digests that let anyone check the tiles later (with `sha256sum` or with
// `halvex-tiles verify`). JSON, schema version 1; README.md documents it.
#pragma once

#include <string>
#include <vector>

#include "output/runrecord.h"
#include "platform/error.h"
#include "platform/fileio.h"
#include "platform/folder.h"
#include "platform/sha256.h"

namespace halvex {

// What a cell layout held (LayoutSummary) as the manifest's JSON object.
std::string LayoutSummaryJson(const LayoutSummary& summary);

inline constexpr int kManifestVersion = 1;

// Writes the manifest into a ReplacingFile for `name` in the folder without
// putting it in place: the caller commits it once what it says holds.
[[nodiscard]] Error StartManifest(ReplacingFile& file, const RunRecord& record, const std::string& tool,
                                  const Folder& folder, const std::string& name);
// Writes the manifest of a run by `tool` into the folder as `name`
// (kManifestName, or a shard's), through a temporary name; its memory does
// not grow with the tiles.
[[nodiscard]] Error WriteManifest(const RunRecord& record, const std::string& tool, const Folder& folder,
                                  const std::string& name);
// The outcome a manifest gives while its run goes on.
inline constexpr const char* kRunning = "running";
// Before a run (or a shard) replaces any tile, the folder's manifest is
// replaced by this one: the run's inputs, settings and plan, the outcome
// "running" and no tile. A manifest never describes tiles the folder no
// longer holds; a run that dies leaves this one, and verify says so.
[[nodiscard]] Error WriteRunningManifest(const RunRecord& record, const std::string& tool, const Folder& folder);

// The tiles of the manifest as a CSV table, one line a tile.
[[nodiscard]] Error WriteManifestCsv(const RunRecord& record, const std::string& path);

// What verification needs of a manifest.
struct ManifestTile {
  long long nNumber = 0;
  int nRow = 0, nCol = 0;
  TileRecord::Status status = TileRecord::Status::NotWalked;
  bool bEarlierKept = false;
  long long nBytes = 0;
  Sha256Digest sha256{};
  long long nDiscs = 0, nWhite = 0;
};
struct Manifest {
  int nVersion = 0;
  std::string sOutcome;  // "completed", "aborted", "failed" or kRunning (then no tiles)
  OutputSettings settings;
  TilePlan plan;
  TileFormat format = TileFormat::Bmp;  // of the tiles' files
  double dLayoutUnitUm = 1;
  std::vector<ManifestTile> tiles;  // by number: all for a run, its blocks' for a shard
  std::vector<long long> keptEarlier;
  // What a merge of shards needs besides.
  std::string sTool, sToolVersion, sStarted, sWalk;
  int nThreads = 0;
  InputFile circleList, settingsFile;
  SettingsText settingsText;
  long long nDiscs = 0, nReplaced = 0;
  SkippedLines skipped;
  int nShard = 0, nShards = 0;  // a shard's manifest: shard nShard of nShards
  std::vector<int> shardBlocks;  // its blocks by slot
  long long nShardWeight = 0;
};

// Reads the manifest `name` (kManifestName, or a shard's) of the folder: a
// regular file of at most `maxBytes`, parsed as a stream, so that memory
// grows with the tiles kept, not with the text. ManifestUnreadable or
// NotRegularFile when it cannot be read; ManifestInvalid (naming what is
// wrong) when it is not a manifest of a version this program knows, or
// does not list its tiles as this program writes them (every tile of the
// plan for a run, the tiles of its blocks for a shard; in number order; row
// and column where the number puts them).
[[nodiscard]] Error ReadManifest(const Folder& folder, const std::string& name, Manifest& manifest,
                                 std::size_t maxBytes);

const char* StatusName(TileRecord::Status status);

}  // namespace halvex
