// The run manifest: what a run wrote into its folder, tile by tile, with the
// digests that let anyone check the tiles later (with `sha256sum` or with
// `halvex-tiles verify`). JSON, schema version 1; README.md documents it.
#pragma once

#include <string>
#include <vector>

#include "output/engine.h"
#include "platform/error.h"
#include "platform/sha256.h"

namespace halvex {

inline constexpr int kManifestVersion = 1;

// Writes the manifest of a run into the job's folder under its name
// (kManifestName, or the shard's), through a temporary name; its memory does
// not grow with the tiles.
[[nodiscard]] Error WriteManifest(const RunReport& report, const TileJob& job);
// The same for a manifest written by `tool` at `path`.
[[nodiscard]] Error WriteManifestAs(const RunReport& report, const std::string& tool, const std::string& path);
// The outcome a manifest gives while its run goes on.
inline constexpr const char* kRunning = "running";
// Before a run (or a shard) replaces any tile, the folder's manifest is
// replaced by this one: the run's inputs, settings and plan, the outcome
// "running" and no tile. A manifest never describes tiles the folder no
// longer holds; a run that dies leaves this one, and verify says so.
[[nodiscard]] Error WriteRunningManifest(const RunReport& report, const std::string& tool, const std::string& path);

// The tiles of the manifest as a CSV table, one line a tile.
[[nodiscard]] Error WriteManifestCsv(const RunReport& report, const std::string& path);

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
  std::vector<ManifestTile> tiles;  // by number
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

// Reads kManifestName from the folder. ManifestUnreadable when it cannot be
// read, ManifestInvalid (naming what is wrong) when it is not a manifest of a
// version this program knows.
[[nodiscard]] Error ReadManifest(const std::string& folder, Manifest& manifest);
// The same for a manifest file of any name (a shard's).
[[nodiscard]] Error ReadManifestFile(const std::string& path, Manifest& manifest);

const char* StatusName(TileRecord::Status status);

}  // namespace halvex
