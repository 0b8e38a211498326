// Checks a folder of tiles against the manifest of the run that wrote it:
// every tile present with its size, header and digest, no numbered tile the
// run did not write, neighbours that agree on the margins they share, and,
// when the inputs are given, every tile against a fresh render by the
// reference walk. It streams: a few tiles in memory at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "output/engine.h"
#include "platform/error.h"

namespace halvex {

struct VerifyJob {
  std::string sFolder;
  // Both or neither: re-render every tile from these and compare.
  std::string sCircleListPath, sSettingsPath;
  InputOptions input;  // how the circle list is read (its layout unit is the manifest's)
  std::size_t nMemoryCap = kDefaultMemoryCap;
  std::string sOverviewPath;  // an overview built from the tiles on disk
  int nOverviewSize = kDefaultOverviewSize;
  bool bOverviewGrid = false;
  // Told the tiles checked so far of all there are to check (each tile
  // twice with a render to compare), on the calling thread; may be empty.
  std::function<void(long long done, long long total)> progress;
};

struct VerifyReport {
  Error error;  // the manifest or the inputs could not be read
  // What the check found, in the order found: a run that did not complete,
  // tiles missing, unreadable, of the wrong size, header or digest, not
  // written, stray or never walked, margins and renders that differ, a plan
  // the inputs do not give.
  std::vector<Error> problems;
  // Neighbours in different render blocks that differ on their shared margin
  // only where a disc's edge lies (MarginMismatch, which is not a problem
  // there): under the classic pixel rule each block places the discs with its
  // own offsets, and the float roundings of the placement may move a disc's
  // edge by a pixel from one block to the next. A differing pixel at no
  // disc's edge in either tile makes the pair a problem (MarginMismatch with
  // n[3] those pixels), as does any difference under the centre rule.
  std::vector<Error> blockBorderDifferences;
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

// A problem as scripts read it: a stable name of its kind ("missing",
// "wrong-size", ...), the tile, the other tile of a margin, the pixels that
// differ (0 where the kind has none).
struct ProblemFigures {
  const char* kind = "";
  long long tile = 0, other = 0, pixels = 0;
};
ProblemFigures FiguresOf(const Error& problem);

}  // namespace halvex
