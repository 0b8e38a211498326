#include "sieve/tileaperture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "output/bitmapwriter.h"
#include "output/manifest.h"
#include "output/tilesink.h"
#include "platform/folder.h"
#include "platform/monopack.h"
#include "platform/sha256.h"
#include "platform/workers.h"

namespace halvex::sieve {

namespace {

// The area under the circle of radius R from 0 to a (0 <= a <= R):
// the integral of sqrt(R^2 - s^2) ds.
double UnderCircle(double a, double R) {
  const double h = std::sqrt(std::max(R * R - a * a, 0.0));
  return 0.5 * (a * h + R * R * std::asin(std::min(a / R, 1.0)));
}

// The area of [0, x] x [0, y] (x, y >= 0) within the disc of radius R: the
// full x y where its far corner is within, else the columns left of where
// the circle falls below y at full height and the rest under the circle.
double CornerInDisc(double x, double y, double R) {
  x = std::min(x, R);
  y = std::min(y, R);
  if (x * x + y * y <= R * R) return x * y;
  const double s = std::sqrt(std::max(R * R - y * y, 0.0));  // < x here
  return y * s + UnderCircle(x, R) - UnderCircle(s, R);
}

// The same for a corner anywhere: the disc is symmetric about both axes, so
// a corner in another quadrant has the area of its mirror, signed so that
// four corners make any rectangle.
double SignedCorner(double x, double y, double R) {
  const double a = CornerInDisc(std::fabs(x), std::fabs(y), R);
  return (x < 0) != (y < 0) ? -a : a;
}

Error Stopped() { return SystemError(ErrorCode::WorkStopped, {}, 0); }

// A tile's file read back and checked against the manifest, in the cut form
// (62 BMP header bytes, then the rows bottom-up): the file for BMP, else
// decoded into `decoded`. The error names the tile.
Error ReadTile(const Folder& folder, const TilePlan& plan, const TileSink& sink, const ManifestTile& t,
               std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& decoded,
               const std::vector<std::uint8_t>*& tile) {
  tile = nullptr;
  if (Error e = sink.Load(folder, plan, t.nNumber, ErrorCode::TileUnreadable, file)) {
    if (e.code == ErrorCode::NotRegularFile) return Error::OfTile(ErrorCode::TileNotRegular, t.nNumber);
    if (e.nErrno == ENOENT) return Error::OfTile(ErrorCode::TileMissing, t.nNumber);
    if (e.nErrno == EFBIG) {
      return Error::TileSize(ErrorCode::TileOversize, t.nNumber, static_cast<long long>(sink.FileBytes(plan)),
                             t.nBytes);
    }
    return Error::TileUnreadable(t.nNumber, e.nErrno);
  }
  if (static_cast<long long>(file.size()) != t.nBytes) {
    return Error::TileSize(ErrorCode::TileWrongSize, t.nNumber, static_cast<long long>(file.size()), t.nBytes);
  }
  Sha256Digest digest;
  if (!Sha256(file.data(), file.size(), digest)) return Error::OfTile(ErrorCode::TileDigestUnmade, t.nNumber);
  if (digest != t.sha256) return Error::OfTile(ErrorCode::TileWrongDigest, t.nNumber);
  const int edge = static_cast<int>(plan.nTileEdge);
  tile = sink.Decode(file, plan, decoded);
  if (!tile || tile->size() != kMonoBmpHeaderBytes + MonoImageBytes(edge, edge)) {
    tile = nullptr;
    const bool bmp = sink.Format() == TileFormat::Bmp;
    return Error::TileBadHeader(t.nNumber, plan.nTileEdge, bmp ? "" : TileFormatName(sink.Format()));
  }
  return {};
}

// How raster pixels become micrometres about the layout's (0, 0). The
// rasteriser puts a layout point (x, y) at raster ((x + fOffsetX) dScale,
// (y + fOffsetY) dScale), y up, in raster pixels of the tile plan, where
// pixel X spans [X, X + 1) (a disc's pixels are those whose centres, X +
// 0.5, lie in it); a layout unit is dLayoutUnitUm micrometres.
struct PixelFrame {
  double cx = 0, cy = 0;  // the layout's (0, 0) in raster pixels
  double um = 0;          // a pixel's edge

  double X(double rasterX) const { return (rasterX - cx) * um; }
  double Y(double rasterY) const { return (rasterY - cy) * um; }
};

// What one thread found.
struct Share {
  std::vector<double> table;
  long long nRead = 0, nWhite = 0, nRuns = 0;
  double dReach2 = 0;
  long long nFailedTile = LLONG_MAX;  // the tile of `failed`
  Error failed;
};

// The white runs of a tile's own square spread over the share's table.
void SpreadTile(const TilePlan& plan, const PixelFrame& frame, int col, int row, const std::uint8_t* rows,
                double step, Share& share) {
  const int s = plan.nTileSize, m = plan.nMargin;
  const std::size_t rowBytes = MonoRowBytes(static_cast<int>(plan.nTileEdge));
  // Tile column t is raster column x0 + t - m, file row k (0 the bottom)
  // raster row y0 + k - m: its own square is columns and rows m .. m + s - 1.
  const double x0 = static_cast<double>(col - 1) * s;
  const double y0 = static_cast<double>(plan.nTilesY - row) * s;
  const int end = m + s;
  for (int k = m; k < end; ++k) {
    const std::uint8_t* bits = rows + rowBytes * static_cast<std::size_t>(k);
    const double ya = frame.Y(y0 + (k - m)), yb = frame.Y(y0 + (k - m) + 1);
    int start = -1;
    auto emit = [&](int a, int b) {
      const double xa = frame.X(x0 + (a - m)), xb = frame.X(x0 + (b - m));
      SpreadRectangle(xa, ya, xb, yb, step, share.table);
      share.nWhite += b - a;
      ++share.nRuns;
      const double fx = std::max(std::fabs(xa), std::fabs(xb)), fy = std::max(std::fabs(ya), std::fabs(yb));
      share.dReach2 = std::max(share.dReach2, fx * fx + fy * fy);
    };
    for (int byte = m / 8; byte <= (end - 1) / 8; ++byte) {
      const std::uint8_t v = bits[byte];
      const int first = byte * 8;
      const bool whole = first >= m && first + 8 <= end;
      // Whole bytes that do not end or begin a run are passed at once.
      if (whole && ((v == 0 && start < 0) || (v == 0xFF && start >= 0))) continue;
      for (int j = 0; j < 8; ++j) {
        const int t = first + j;
        if (t < m || t >= end) continue;
        const bool white = (v >> (7 - j)) & 1;
        if (white && start < 0) start = t;
        if (!white && start >= 0) {
          emit(start, t);
          start = -1;
        }
      }
    }
    if (start >= 0) emit(start, end);
  }
}

// The fraction f of a pixel, 0 <= f < 1, and whether it is 0 or 1/2 within
// what the float settings can say.
double FractionOf(double v) { return v - std::floor(v); }
bool Near(double f, double at) { return std::fabs(f - at) <= 1e-6 || (at == 0 && f >= 1 - 1e-6); }

Error MakeTable(const std::string& path, double wavelength, const std::vector<double>& zs, const TilesOptions& options,
                ApertureTable& out, TilesInfo& info, const Progress& progress) {
  out = ApertureTable{};
  info = TilesInfo{};
  Folder folder;
  if (Error e = folder.Open(path, Folder::Lock::Shared)) return e;
  Manifest m;
  // The manifest's records are all that is held besides the tiles and tables.
  if (Error e = ReadManifest(folder, kManifestName, m, options.nMaxBytes)) return e;
  if (m.nShards > 0) return Error::ManifestOfShard(folder.PathOf(kManifestName));
  if (m.sOutcome == kRunning) return Error::RunUnfinished(m.sStarted);
  if (m.sOutcome != "completed") return Error::RunIncomplete(m.sOutcome);
  const TilePlan& plan = m.plan;
  const OutputSettings& s = m.settings;
  info.nTiles = static_cast<long long>(m.tiles.size());
  info.sFormat = TileFormatName(m.format);
  info.sPixelRule = PixelRuleName(m.settings.pixelRule);
  info.dLayoutUnitUm = m.dLayoutUnitUm;
  PixelFrame frame;
  frame.cx = static_cast<double>(s.fOffsetX) * s.dScale;
  frame.cy = static_cast<double>(s.fOffsetY) * s.dScale;
  frame.um = m.dLayoutUnitUm / s.dScale;
  if (!std::isfinite(frame.cx) || !std::isfinite(frame.cy) || !(frame.um > 0) || !std::isfinite(frame.um)) {
    return Error::ScaleNotPositive(s.dScale, static_cast<double>(s.fRefPixels), static_cast<double>(s.fRefLength));
  }
  info.dPixelUm = frame.um;
  info.dCentreX = FractionOf(frame.cx);
  info.dCentreY = FractionOf(frame.cy);
  const bool cornerX = Near(info.dCentreX, 0), cornerY = Near(info.dCentreY, 0);
  const bool middleX = Near(info.dCentreX, 0.5), middleY = Near(info.dCentreY, 0.5);
  info.centrePlace = cornerX && cornerY   ? PixelPlace::Corner
                     : middleX && middleY ? PixelPlace::Centre
                     : (cornerX || middleX) && (cornerY || middleY) ? PixelPlace::Edge
                                                                    : PixelPlace::Other;

  // The tiles to read, and how far from the axis their squares reach: the
  // table is made that long, and cut to the white pixels' reach at the end.
  std::vector<const ManifestTile*> written;
  double bound2 = 0;
  const double size = plan.nTileSize;
  for (const ManifestTile& t : m.tiles) {
    switch (t.status) {
      case TileRecord::Status::Written: break;
      case TileRecord::Status::Blank: ++info.nTilesBlank; continue;
      case TileRecord::Status::Failed: return Error::OfTile(ErrorCode::TileNotWritten, t.nNumber);
      case TileRecord::Status::NotWalked: return Error::OfTile(ErrorCode::TileNeverWalked, t.nNumber);
    }
    written.push_back(&t);
    const TilePlace at = TilePlaceOf(plan, t.nNumber);
    const double xa = frame.X((at.col - 1) * size), xb = frame.X(at.col * size);
    const double ya = frame.Y((plan.nTilesY - at.row) * size), yb = frame.Y((plan.nTilesY - at.row + 1) * size);
    const double fx = std::max(std::fabs(xa), std::fabs(xb)), fy = std::max(std::fabs(ya), std::fabs(yb));
    bound2 = std::max(bound2, fx * fx + fy * fy);
  }
  if (zs.empty() || written.empty()) return {};
  out.dStep = TableStep(wavelength, zs);
  const double step = out.dStep;
  const double bins = TableBins(std::sqrt(bound2), step);

  // Memory: each thread holds a tile's file (and its decoding) and a table.
  const TileSink& sink = TileSinkOf(m.format);
  const std::size_t records = m.tiles.capacity() * sizeof(ManifestTile) + written.capacity() * sizeof(void*);
  const std::size_t tileBytes =
      sink.FileBytes(plan) + (m.format == TileFormat::Bmp ? 0 : TileFileBytes(plan) + sink.ScratchBytes(plan));
  const double tableBytes = bins * static_cast<double>(sizeof(double));
  const double bound = std::min(static_cast<double>(options.nMaxBytes), static_cast<double>(PTRDIFF_MAX)) -
                       static_cast<double>(records);
  if (!(static_cast<double>(tileBytes) <= bound)) {
    const int edge = static_cast<int>(plan.nTileEdge);
    return Error::MemoryBound(edge, edge, static_cast<long long>(tileBytes + records),
                              static_cast<long long>(std::min<std::size_t>(options.nMaxBytes, LLONG_MAX)), false);
  }
  if (!(tableBytes + static_cast<double>(tileBytes) <= bound)) {
    return Error::FocusTableTooLarge(tableBytes < 0x1p62 ? static_cast<long long>(tableBytes) : LLONG_MAX,
                                     static_cast<long long>(std::max(bound - static_cast<double>(tileBytes), 0.0)),
                                     std::sqrt(bound2), *std::min_element(zs.begin(), zs.end()));
  }
  const double each = tableBytes + static_cast<double>(tileBytes);
  const int threads = static_cast<int>(std::clamp<double>(
      std::min({static_cast<double>(std::clamp(options.nThreads, 1, 64)), std::floor(bound / each),
                static_cast<double>(written.size())}),
      1, 64));
  info.nThreads = threads;
  info.nTableBytes = static_cast<std::size_t>(tableBytes);
  const auto steps = static_cast<std::size_t>(bins);

  // Thread k reads the tiles k, k + threads, ... of those written, in
  // number order, so that a count of threads gives the same sums each time.
  std::vector<Share> shares(static_cast<std::size_t>(threads));
  std::atomic<long long> done{0};
  bool stopped = false;
  const long long total = static_cast<long long>(written.size());
  Error failed = RunWorkers(
      threads,
      [&](int k, WorkerGroup& group) {
        Share& share = shares[static_cast<std::size_t>(k)];
        share.table.assign(steps, 0);
        std::vector<std::uint8_t> file, decoded;
        for (std::size_t i = static_cast<std::size_t>(k); i < written.size(); i += static_cast<std::size_t>(threads)) {
          if (group.StopRequested()) return;
          const ManifestTile& t = *written[i];
          const std::vector<std::uint8_t>* tile = nullptr;
          if (Error e = ReadTile(folder, plan, sink, t, file, decoded, tile)) {
            share.failed = std::move(e);
            share.nFailedTile = t.nNumber;
            group.RequestStop();
            return;
          }
          const TilePlace at = TilePlaceOf(plan, t.nNumber);
          SpreadTile(plan, frame, at.col, at.row, tile->data() + kMonoBmpHeaderBytes, step, share);
          ++share.nRead;
          done.fetch_add(1);
        }
      },
      [&](WorkerGroup& group) {
        if (!stopped && options.shouldStop && options.shouldStop()) {
          stopped = true;
          group.RequestStop();
        }
        if (progress) progress(static_cast<double>(done.load()) / static_cast<double>(total));
      });
  // A file that is not its tile is told before a stop, and the lowest such
  // tile of those found.
  const Share* first = nullptr;
  for (const Share& share : shares) {
    if (share.failed && (!first || share.nFailedTile < first->nFailedTile)) first = &share;
  }
  if (first) return first->failed;
  if (failed) return failed;
  if (stopped) return Stopped();

  std::vector<double>& table = shares[0].table;
  double reach2 = 0;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const Share& share = shares[k];
    if (k > 0) {
      for (std::size_t b = 0; b < steps; ++b) table[b] += share.table[b];
    }
    info.nTilesRead += share.nRead;
    info.nWhitePixels += share.nWhite;
    info.nRuns += share.nRuns;
    reach2 = std::max(reach2, share.dReach2);
  }
  info.dReach = std::sqrt(reach2);
  info.dWhiteAreaUm2 = static_cast<double>(info.nWhitePixels) * frame.um * frame.um;
  // Past the farthest white corner every bin is empty.
  if (info.nWhitePixels == 0) return {};
  table.resize(std::min(steps, static_cast<std::size_t>(TableBins(info.dReach, step))));
  out.dReach = info.dReach;
  out.area = std::move(table);
  return {};
}

}  // namespace

double RectangleInDisc(double x0, double y0, double x1, double y1, double u) {
  if (!(u > 0) || !(x1 > x0) || !(y1 > y0)) return 0;
  const double R = std::sqrt(u);
  return SignedCorner(x1, y1, R) - SignedCorner(x0, y1, R) - SignedCorner(x1, y0, R) + SignedCorner(x0, y0, R);
}

void SpreadRectangle(double x0, double y0, double x1, double y1, double step, std::vector<double>& area) {
  if (area.empty() || !(x1 > x0) || !(y1 > y0) || !(step > 0)) return;
  // u over the rectangle: from its point nearest the axis to its farthest corner.
  const double nx = x0 > 0 ? x0 : x1 < 0 ? x1 : 0, ny = y0 > 0 ? y0 : y1 < 0 ? y1 : 0;
  const double fx = std::max(std::fabs(x0), std::fabs(x1)), fy = std::max(std::fabs(y0), std::fabs(y1));
  const double uNear = nx * nx + ny * ny, uFar = fx * fx + fy * fy;
  const double whole = (x1 - x0) * (y1 - y0);
  const double last = static_cast<double>(area.size() - 1);
  const auto b0 = static_cast<std::size_t>(std::min(std::floor(uNear / step), last));
  const auto b1 = static_cast<std::size_t>(std::min(std::floor(uFar / step), last));
  // The parts telescope: bin b gets A((b + 1) step) - A(b step), and the
  // last what is left, so that they add up to the whole.
  double within = 0;
  for (std::size_t b = b0; b < b1; ++b) {
    const double a = RectangleInDisc(x0, y0, x1, y1, static_cast<double>(b + 1) * step);
    area[b] += a - within;
    within = a;
  }
  area[b1] += whole - within;
}

const char* PixelPlaceName(PixelPlace place) {
  switch (place) {
    case PixelPlace::Corner: return "corner";
    case PixelPlace::Centre: return "centre";
    case PixelPlace::Edge: return "edge";
    case PixelPlace::Other: break;
  }
  return "other";
}

Error ApertureTableOfTiles(const std::string& folder, double wavelength, const std::vector<double>& zs,
                           const TilesOptions& options, ApertureTable& out, TilesInfo& info,
                           const Progress& progress) {
  Error e;
  try {
    e = MakeTable(folder, wavelength, zs, options, out, info, progress);
  } catch (...) {
    e = ErrorOfCurrentException();
  }
  if (e) out = ApertureTable{};
  return e;
}

}  // namespace halvex::sieve
