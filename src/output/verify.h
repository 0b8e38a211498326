// Checks a folder of tiles against the manifest of the run that wrote it:
// every tile present with its size, header and digest, no numbered tile the
// run did not write, neighbours that agree on the margins they share, and,
// when the inputs are given, every tile against a fresh render by the
// reference walk. It streams: a few tiles in memory at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output/engine.h"
#include "platform/error.h"

namespace halvex {

struct VerifyJob {
  std::string sFolder;
  // Both or neither: re-render every tile from these and compare.
  std::string sCircleListPath, sSettingsPath;
  std::size_t nMemoryCap = kDefaultMemoryCap;
  std::string sOverviewPath;  // an overview built from the tiles on disk
  int nOverviewSize = kDefaultOverviewSize;
  bool bOverviewGrid = false;
};

struct VerifyProblem {
  enum class Kind {
    Incomplete,       // the run did not complete: its outcome is in sDetail
    Missing,          // a written tile is not there
    Unreadable,       // a tile cannot be read
    WrongSize,        // its size differs from the manifest's
    BadHeader,        // its header is not that of a tile of the plan
    WrongDigest,      // its SHA-256 differs from the manifest's
    NotWritten,       // the run could not write it
    Stray,            // a numbered tile the run did not write
    MarginMismatch,   // tiles nTile and nOther of one render block differ on nCount pixels of their shared margin
    RenderDiffers,    // nCount pixels differ from a fresh render
    PlanMismatch,     // the given inputs do not give the manifest's plan
    NeverWalked,      // a manifest of a completed run lists the tile as not walked
  };
  Kind kind = Kind::Missing;
  long long nTile = 0, nOther = 0, nCount = 0;
  std::string sDetail;
};

struct VerifyReport {
  Error error;  // the manifest or the inputs could not be read
  std::vector<VerifyProblem> problems;
  // Neighbours in different render blocks that differ on their shared margin
  // (MarginMismatch entries, which are not problems): each block places the
  // discs with its own offsets, and the float roundings of the placement may
  // move a disc's edge by a pixel from one block to the next.
  std::vector<VerifyProblem> blockBorderDifferences;
  long long nTiles = 0;          // tiles of the plan
  long long nTilesChecked = 0;   // written tiles read and checked
  long long nMarginPairs = 0;    // neighbour pairs compared
  long long nTilesRendered = 0;  // tiles compared with a fresh render
  long long nBytesRead = 0;
  Error overviewError;

  bool Ok() const { return !error && problems.empty() && !overviewError; }
};

// Checks the folder, holding its lock shared (FolderBusy while a run holds
// it alone); reads the manifest, a tile at a time, and --against's render
// within job.nMemoryCap. Nothing is thrown.
VerifyReport VerifyFolder(const VerifyJob& job);

// A stable name for a problem's kind, and a sentence about it (English).
const char* ProblemKindName(VerifyProblem::Kind kind);
std::string ProblemText(const VerifyProblem& problem);

}  // namespace halvex
