// The aperture of a sieve as written: the white pixels of the tiles of a
// run, read back through the run manifest, binned over u = s^2 like the
// pinholes of a design (focus.h), so that the on-axis sum sees exactly what
// the tiles hold. Each horizontal run of white pixels in a row is a
// rectangle, and the area of a rectangle within a disc about the axis has a
// closed form: bin b gets A((b + 1) step) - A(b step) of it, nothing
// sampled.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sieve/design.h"
#include "sieve/focus.h"

namespace halvex::sieve {

// The area of the rectangle [x0, x1] x [y0, y1] (x0 <= x1, y0 <= y1) within
// the disc of radius sqrt(u) about the origin; lengths in any one unit.
double RectangleInDisc(double x0, double y0, double x1, double y1, double u);

// Adds the rectangle's area to `area`, bins of `step` over u: bin b gets the
// part whose u lies in [b step, (b + 1) step). What lies beyond the last
// bin goes to the last bin. The parts add up to the rectangle's area.
void SpreadRectangle(double x0, double y0, double x1, double y1, double step, std::vector<double>& area);

// Where the layout's (0, 0) falls within its pixel.
enum class PixelPlace { Corner, Centre, Edge, Other };
const char* PixelPlaceName(PixelPlace place);  // "corner", "centre", "edge", "other"

// What the tiles held, and how they were read.
struct TilesInfo {
  double dPixelUm = 0;       // a pixel's edge
  double dLayoutUnitUm = 1;  // the run's layout unit
  long long nTiles = 0;      // tiles of the plan
  long long nTilesRead = 0;  // tiles the run wrote, each read
  long long nTilesBlank = 0; // tiles the run left black and did not write
  long long nWhitePixels = 0;  // in the tiles' own squares
  long long nRuns = 0;       // horizontal runs of white pixels
  double dWhiteAreaUm2 = 0;
  double dReach = 0;  // um from the axis to the farthest corner of a white pixel
  // The fraction of a pixel from its left and bottom edges at which the
  // layout's (0, 0) (a design's axis) lies, 0 <= f < 1, and its name.
  double dCentreX = 0, dCentreY = 0;
  PixelPlace centrePlace = PixelPlace::Corner;
  std::string sFormat;  // of the tiles' files: "bmp", "png", "tiff"
  std::string sPixelRule;  // that drew them: "classic" or "centre"
  int nThreads = 0;     // that read the tiles
  std::size_t nTableBytes = 0;  // of one table
};

struct TilesOptions {
  int nThreads = 1;  // 1 to 64; each reads tiles and spreads them over a table of its own
  // What the tiles in hand (a file and its decoding for each thread) and
  // the tables may take together; fewer threads run when more would not fit.
  std::size_t nMaxBytes = static_cast<std::size_t>(-1);
  // Asked on the caller's thread while the work runs; true stops it.
  std::function<bool()> shouldStop;
};

// The table of the white pixels of the tiles in `folder`, at the step for
// distances `zs` (TableStep), about the layout's (0, 0), in micrometres:
// the settings' offsets and scale of the manifest place each raster pixel,
// and its layout unit makes micrometres of them. The folder is held shared
// (a run that writes it holds it alone) and its tiles are read one at a
// time on each thread; each must be the file the manifest names (size,
// header, SHA-256), and of its pixels only its own square counts (the
// margins are its neighbours'). Progress runs from 0 to 1 on the caller's
// thread.
//
// Fails with `out` empty: FolderUnreadable or FolderBusy for the folder;
// ManifestUnreadable or ManifestInvalid for its manifest (a shard's is
// refused); RunUnfinished or RunIncomplete for a run that did not
// complete; TileNotWritten or TileNeverWalked for a tile the run did not
// write; TileMissing, TileNotRegular, TileUnreadable, TileOversize,
// TileWrongSize, TileBadHeader, TileWrongDigest (the tile of the lowest
// number found) for a file that is not the tile the run wrote;
// MemoryBound when one tile does not fit nMaxBytes, FocusTableTooLarge when
// one table does not; WorkStopped, NoMemory or WorkerFailed.
[[nodiscard]] Error ApertureTableOfTiles(const std::string& folder, double wavelength, const std::vector<double>& zs,
                                         const TilesOptions& options, ApertureTable& out, TilesInfo& info,
                                         const Progress& progress = {});

}  // namespace halvex::sieve
