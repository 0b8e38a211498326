#include "output/verify.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "output/bitmapwriter.h"
#include "output/blockpainter.h"
#include "output/discstore.h"
#include "output/manifest.h"
#include "output/outputpaths.h"
#include "output/overview.h"
#include "output/tilesink.h"
#include "platform/fileio.h"
#include "platform/folder.h"
#include "platform/workers.h"
#include "platform/monopack.h"

namespace halvex {

ProblemFigures FiguresOf(const Error& p) {
  using C = ErrorCode;
  switch (p.code) {
    case C::RunIncomplete:
    case C::RunUnfinished: return {"incomplete"};
    case C::TileMissing: return {"missing", p.n[0]};
    case C::TileNotRegular:
    case C::TileUnreadable:
    case C::TileDigestUnmade: return {"unreadable", p.n[0]};
    case C::TileOversize:
    case C::TileWrongSize: return {"wrong-size", p.n[0]};
    case C::TileBadHeader: return {"bad-header", p.n[0]};
    case C::TileWrongDigest: return {"wrong-digest", p.n[0]};
    case C::TileNotWritten: return {"not-written", p.n[0]};
    case C::TileStray: return {"stray", p.n[0]};
    case C::FolderOtherFormat: return {"other-format"};
    case C::TileNeverWalked: return {"never-walked", p.n[0]};
    case C::MarginMismatch: return {"margin-mismatch", p.n[0], p.n[1], p.n[2]};
    case C::RenderDiffers: return {"render-differs", p.n[0], 0, p.n[1]};
    case C::PlanMismatch: return {"plan-mismatch"};
    default: return {ErrorCodeName(p.code)};
  }
}

namespace {

// What reading back a tile of a compressed format holds besides the tile:
// the file as read and the decoder's own memory.
std::size_t DecodeBytes(const TileSink& sink, const TilePlan& plan) {
  return sink.Format() == TileFormat::Bmp ? 0 : sink.FileBytes(plan) + sink.ScratchBytes(plan);
}

bool Bit(const std::uint8_t* row, long long x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

long long DifferingBits(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
  return CountDifferingBits(a, b, bytes);
}

// What is known of a tile's pixels after it was read.
enum class Known { No, Blank, Pixels };

// Whether pixel (x, y) of a tile (rows bottom-up, `rows` of them held) has
// a neighbour of the other colour among the eight around it that lie within
// the tile: whether it lies at the edge of a disc.
bool AtEdge(const std::uint8_t* pixels, std::size_t rowBytes, int edge, int rows, int x, int y) {
  const bool colour = Bit(pixels + rowBytes * static_cast<std::size_t>(y), x);
  for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, rows - 1); ++ny) {
    const std::uint8_t* row = pixels + rowBytes * static_cast<std::size_t>(ny);
    for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, edge - 1); ++nx) {
      if (Bit(row, nx) != colour) return true;
    }
  }
  return false;
}

// The shared margins of neighbours, tile by tile in number order (rows from
// the top, left to right): a tile is compared with its left neighbour, whose
// pixels are kept whole, and with the one above, whose bottom 2m rows (and
// the row over them, for the neighbours of the top one) are kept for each
// column.
//
// Neighbours agree on their shared margin, with one exception: under the
// classic pixel rule each render block rounds a disc's placement with its
// own offsets, which may move the disc's edge by a pixel from one block to
// the next. So across a block border (classic rule only) a differing pixel
// is explained when it lies at a disc's edge in at least one of the two
// tiles (a neighbour of the other colour within that tile); any other is a
// problem, as is every difference within a block or under the centre rule,
// which places every disc in the raster's own frame.
class MarginCheck {
 public:
  MarginCheck(const TilePlan& plan, PixelRule rule, VerifyReport& report)
      : plan_(plan), report_(report), edge_(static_cast<int>(plan.nTileEdge)), rowBytes_(MonoRowBytes(edge_)),
        strip_(2 * static_cast<std::size_t>(plan.nMargin) * rowBytes_),
        keptRows_(std::min(2 * plan.nMargin + 1, edge_)),
        roundsPerBlock_(rule == PixelRule::Classic), above_(plan.nTilesX + 1),
        aboveKnown_(plan.nTilesX + 1, Known::No) {}

  // `rows` are the tile's rows bottom-up (zeros for a blank tile).
  void Add(long long number, int row, int col, Known known, const std::uint8_t* rows) {
    const int s = plan_.nTileSize, m = plan_.nMargin;
    if (m > 0 && known != Known::No) {
      if (col > 1 && leftKnown_ != Known::No) {
        const bool border = roundsPerBlock_ && (col - 1) % plan_.nBlockTilesX == 0;
        long long differ = 0, notAtEdge = 0;
        for (int k = 0; k < edge_; ++k) {
          const std::uint8_t* mine = rows + rowBytes_ * k;
          const std::uint8_t* theirs = left_.data() + rowBytes_ * k;
          for (int x = 0; x < 2 * m; ++x) {
            if (Bit(mine, x) == Bit(theirs, s + x)) continue;
            ++differ;
            notAtEdge += border && !AtEdge(rows, rowBytes_, edge_, edge_, x, k) &&
                         !AtEdge(left_.data(), rowBytes_, edge_, edge_, s + x, k);
          }
        }
        Report(number - 1, number, differ, notAtEdge, border);
      }
      if (row > 1 && aboveKnown_[col] != Known::No) {
        // My rows s .. s + 2m - 1 (from the bottom) are the above tile's 0 .. 2m - 1.
        const long long rb = static_cast<long long>(plan_.nTilesY) + 1 - row;  // mine, from the bottom
        const bool border = roundsPerBlock_ && rb % plan_.nBlockTilesY == 0;
        const long long differ =
            DifferingBits(rows + rowBytes_ * static_cast<std::size_t>(s), above_[col].data(), strip_);
        long long notAtEdge = 0;
        for (int k = 0; border && differ > 0 && k < 2 * m; ++k) {
          const std::uint8_t* mine = rows + rowBytes_ * static_cast<std::size_t>(s + k);
          const std::uint8_t* theirs = above_[col].data() + rowBytes_ * static_cast<std::size_t>(k);
          for (int x = 0; x < edge_; ++x) {
            notAtEdge += Bit(mine, x) != Bit(theirs, x) && !AtEdge(rows, rowBytes_, edge_, edge_, x, s + k) &&
                         !AtEdge(above_[col].data(), rowBytes_, edge_, keptRows_, x, k);
          }
        }
        Report(number - plan_.nTilesX, number, differ, notAtEdge, border);
      }
    }
    leftKnown_ = known;
    aboveKnown_[col] = known;
    if (known == Known::No) return;
    left_.assign(rows, rows + rowBytes_ * edge_);
    above_[col].assign(rows, rows + rowBytes_ * static_cast<std::size_t>(keptRows_));
  }

 private:
  // A pair's differing pixels: a note across a block border where each lies
  // at a disc's edge, else a problem.
  void Report(long long a, long long b, long long differ, long long notAtEdge, bool blockBorder) {
    ++report_.nMarginPairs;
    if (differ == 0) return;
    if (blockBorder && notAtEdge == 0) {
      report_.blockBorderDifferences.push_back(Error::MarginMismatch(a, b, differ));
    } else {
      report_.problems.push_back(Error::MarginMismatch(a, b, differ, notAtEdge));
    }
  }

  const TilePlan& plan_;
  VerifyReport& report_;
  int edge_;
  std::size_t rowBytes_, strip_;
  int keptRows_;         // of the tile above, from its bottom
  bool roundsPerBlock_;  // the classic rule: blocks may place a disc's edge a pixel apart
  std::vector<std::uint8_t> left_;
  Known leftKnown_ = Known::No;
  std::vector<std::vector<std::uint8_t>> above_;
  std::vector<Known> aboveKnown_;
};

// Reads tile n and checks it against the manifest; the tile in its cut form
// (62 BMP header bytes and the rows bottom-up) when it holds: `file` itself
// for BMP, else decoded into `decoded`. No more than a tile of the plan can
// take is read: a file that is larger (a sparse one of gigabytes), not a
// regular file, or a link, is a problem.
const std::vector<std::uint8_t>* ReadTile(const Folder& folder, const TilePlan& plan, const TileSink& sink,
                                          const ManifestTile& t, const std::vector<std::uint8_t>& header,
                                          std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& decoded,
                                          VerifyReport& v) {
  const std::size_t size = sink.FileBytes(plan);
  if (Error e = sink.Load(folder, plan, t.nNumber, ErrorCode::TileWriteFailed, file)) {
    if (e.code == ErrorCode::NotRegularFile) {
      v.problems.push_back(Error::OfTile(ErrorCode::TileNotRegular, t.nNumber));
    } else if (e.nErrno == EFBIG) {
      v.problems.push_back(
          Error::TileSize(ErrorCode::TileOversize, t.nNumber, static_cast<long long>(size), t.nBytes));
    } else {
      v.problems.push_back(Error::TileUnreadable(t.nNumber, e.nErrno));
    }
    return nullptr;
  }
  v.nBytesRead += static_cast<long long>(file.size());
  if (static_cast<long long>(file.size()) != t.nBytes) {
    v.problems.push_back(
        Error::TileSize(ErrorCode::TileWrongSize, t.nNumber, static_cast<long long>(file.size()), t.nBytes));
    return nullptr;
  }
  // A BMP's header states the file's size, so with the size checked above
  // it also pins down the rows.
  if (sink.Format() == TileFormat::Bmp &&
      (file.size() < header.size() || !std::equal(header.begin(), header.end(), file.begin()))) {
    v.problems.push_back(Error::TileBadHeader(t.nNumber, plan.nTileEdge));
    return nullptr;
  }
  Sha256Digest digest;
  if (!Sha256(file.data(), file.size(), digest)) {
    v.problems.push_back(Error::OfTile(ErrorCode::TileDigestUnmade, t.nNumber));
    return nullptr;
  }
  if (digest != t.sha256) {
    v.problems.push_back(Error::OfTile(ErrorCode::TileWrongDigest, t.nNumber));
    return nullptr;
  }
  // The file is the one the run wrote; it must also be a tile of the plan
  // (a manifest edited to match a file of another size is not).
  const std::vector<std::uint8_t>* tile = sink.Decode(file, plan, decoded);
  if (!tile) {
    const bool bmp = sink.Format() == TileFormat::Bmp;
    v.problems.push_back(Error::TileBadHeader(t.nNumber, plan.nTileEdge, bmp ? "" : TileFormatName(sink.Format())));
  }
  return tile;
}

// The discs of one block of a disc store, as a source the reference walk
// paints on that block: the discs it leaves out lie outside the block's
// window and would be clipped away there.
class StoreBlockSource final : public DiscSource {
 public:
  explicit StoreBlockSource(const DiscStore& store) : store_(store) {}
  const std::string& Path() const override { return store_.Path(); }
  Error ReadAll(std::shared_ptr<const DiscList>&, const ParseLimits&) override {
    return Error::StoreCannotServe(store_.Path(), "a whole read");
  }
  Error ForEachDisc(ListTally& tally, const std::function<bool(float x, float y, float r)>& visit) const override {
    for (const StoredDisc& d : discs_) {
      ++tally.nDiscs;
      if (!visit(d.x, d.y, d.r)) break;
    }
    return {};
  }
  Error Read(int bx, int by) { return store_.ReadBlock(bx, by, discs_); }

 private:
  const DiscStore& store_;
  std::vector<StoredDisc> discs_;
};

// Every tile against the reference walk's render of the given inputs: the
// circle list, read whole for every block, or a disc store, each block's
// discs read for it.
void CompareWithRender(const VerifyJob& job, const Folder& folder, const Manifest& m, VerifyReport& v,
                       const std::function<void()>& tileDone) {
  const bool fromStore = LooksLikeDiscStore(job.sCircleListPath);
  // The reference walk reads the list once for every block: a pipe or a
  // device would be read once (or never end).
  if (!fromStore && !IsRegularFile(job.sCircleListPath)) {
    v.error = SystemError(ErrorCode::ListNotRegular, job.sCircleListPath, 0);
    return;
  }
  OutputSettings s;
  SettingsText settingsText;
  if (Error e = LoadOutputSettings(job.sSettingsPath, s, &settingsText)) {
    v.error = std::move(e);
    return;
  }
  // Drawn as the run drew them.
  s.pixelRule = m.settings.pixelRule;
  const TilePlan plan = ComputeTilePlan(s);
  if (Error e = CheckTilePlan(s, plan)) {
    v.error = std::move(e);
    return;
  }
  const TilePlan& want = m.plan;
  if (plan.nTilesX != want.nTilesX || plan.nTilesY != want.nTilesY || plan.nTileSize != want.nTileSize ||
      plan.nMargin != want.nMargin || plan.nBlockTilesX != want.nBlockTilesX || plan.nBlockTilesY != want.nBlockTilesY) {
    v.problems.push_back(Error::PlanMismatch({plan.nTilesX, plan.nTilesY, plan.nTileSize, plan.nMargin},
                                             {want.nTilesX, want.nTilesY, want.nTileSize, want.nMargin}));
    return;
  }
  // The render's surfaces and the two tiles compared, with what the check
  // of the folder holds besides.
  const TileSink& sink = TileSinkOf(m.format);
  const std::size_t need = ReferencePainter::BytesFor(plan) + 2 * TileFileBytes(plan) + DecodeBytes(sink, plan);
  if (need > job.nMemoryCap) {
    v.error = Error::MemoryBound(plan.nBlockWidth, plan.nBlockHeight, static_cast<long long>(need),
                                 static_cast<long long>(job.nMemoryCap), true);
    return;
  }
  DiscStore store;
  if (fromStore) {
    if (Error e = store.Open(job.sCircleListPath, settingsText.sha256, plan)) {
      v.error = std::move(e);
      return;
    }
    const std::size_t discs = static_cast<std::size_t>(store.MostInABlock()) * kStoreEntryBytes;
    if (need + discs > job.nMemoryCap) {
      v.error = Error::MemoryBound(plan.nBlockWidth, plan.nBlockHeight, static_cast<long long>(need + discs),
                                   static_cast<long long>(job.nMemoryCap), true);
      return;
    }
  }
  InputOptions input = job.input;
  input.dLayoutUnitUm = m.dLayoutUnitUm;
  // The layers and the skipping the run read the layout with, unless asked
  // otherwise.
  if (input.sLayers.empty()) input.sLayers = m.circleList.sLayers;
  input.bSkipNonCircles = input.bSkipNonCircles || m.circleList.bSkipNonCircles;
  // And the format and unit it was read in (a drill file named .txt, a
  // drawing without a unit), unless asked otherwise.
  // ("text" is also what a run from a disc store records: the list given
  // here is then told by its name or first bytes.)
  if (input.format == InputFormat::Auto && m.circleList.sFormat != "text") {
    InputFormatNamed(m.circleList.sFormat, input.format);
  }
  if (input.dUnitUm == 0) input.dUnitUm = m.circleList.dUnitUm;
  const std::unique_ptr<DiscSource> text = OpenDiscSource(job.sCircleListPath, input);
  StoreBlockSource blockOfStore(store);
  ReferencePainter painter(plan, s, fromStore ? static_cast<const DiscSource&>(blockOfStore) : *text);
  if (Error e = painter.Init()) {
    v.error = std::move(e);
    return;
  }
  std::vector<std::uint8_t> rendered, disk, decoded;
  const std::size_t image = MonoImageBytes(static_cast<int>(plan.nTileEdge), static_cast<int>(plan.nTileEdge));
  const std::vector<std::uint8_t> black(image, 0);
  for (int b = 0; b < BlockCount(plan); ++b) {
    const auto [bx, by] = BlockAtSlot(plan, b);
    if (fromStore) {
      if (Error e = blockOfStore.Read(bx, by)) {
        v.error = std::move(e);
        return;
      }
    }
    if (Error e = painter.PaintBlock(bx, by)) {
      v.error = std::move(e);
      return;
    }
    WalkTilesOfBlock(plan, bx, by, [&](const TileCut& cut, int tx, int ty) {
      tileDone();
      const ManifestTile& t = m.tiles[static_cast<std::size_t>(cut.number) - 1];
      const std::uint8_t* mine = nullptr;
      if (t.status == TileRecord::Status::Blank) {
        mine = black.data();
      } else if (t.status == TileRecord::Status::Written) {
        const std::vector<std::uint8_t>* tile = nullptr;
        if (sink.Load(folder, plan, cut.number, ErrorCode::TileWriteFailed, disk) ||
            !(tile = sink.Decode(disk, plan, decoded)) || tile->size() != kMonoBmpHeaderBytes + image) {
          return true;  // already a problem of its own
        }
        mine = tile->data() + kMonoBmpHeaderBytes;
      } else {
        return true;
      }
      const bool white = painter.CutTile(tx, ty, rendered);
      const std::uint8_t* fresh = white ? rendered.data() + kMonoBmpHeaderBytes : black.data();
      ++v.nTilesRendered;
      if (const long long differ = DifferingBits(mine, fresh, image)) {
        v.problems.push_back(Error::RenderDiffers(cut.number, differ));
      }
      return true;
    });
  }
}

}  // namespace

namespace {

// A memory bound of the check of the folder: what it must hold at once for
// the plan (a tile read and the one before it whole, the margin strips of
// the row above, the blank tile) is more than the bound.
Error CheckMemory(const TilePlan& plan, const Manifest& m, std::size_t cap) {
  const int edge = static_cast<int>(plan.nTileEdge);
  const std::size_t file = TileFileBytes(plan) + DecodeBytes(TileSinkOf(m.format), plan);
  const std::size_t image = MonoImageBytes(edge, edge);
  const std::size_t strips = (static_cast<std::size_t>(plan.nTilesX) + 1) *
                             (2 * static_cast<std::size_t>(std::max(plan.nMargin, 0)) + 1) * MonoRowBytes(edge);
  const std::size_t records = m.tiles.size() * sizeof(ManifestTile) + static_cast<std::size_t>(m.tiles.size()) / 8;
  const std::size_t need = file + 2 * image + strips + records;
  if (need <= cap) return {};
  return Error::MemoryBound(edge, edge, static_cast<long long>(std::min<std::size_t>(need, std::size_t{1} << 62)),
                            static_cast<long long>(cap), false);
}

void VerifyIn(const VerifyJob& job, VerifyReport& v) {
  // The overview never replaces what the check reads.
  if (Error e = CheckOutputPaths({{"--against", job.sCircleListPath}, {"--against", job.sSettingsPath}},
                                 {{"--overview", job.sOverviewPath}}, job.sFolder, "FOLDER")) {
    v.error = std::move(e);
    return;
  }
  // The folder held, shared, for the check: a run that holds it alone is
  // writing it, and its tiles are not there to check yet.
  Folder folder;
  if (Error e = folder.Open(job.sFolder, Folder::Lock::Shared)) {
    v.error = std::move(e);
    return;
  }
  Manifest m;
  if (Error e = ReadManifest(folder, kManifestName, m, job.nMemoryCap)) {
    v.error = std::move(e);
    return;
  }
  const TilePlan& plan = m.plan;
  const long long total = static_cast<long long>(m.tiles.size());
  if (m.nShards > 0) {
    // A shard's manifest lists its own tiles only: the folder is checked
    // once the shards are merged.
    v.error = Error::ManifestOfShard(folder.PathOf(kManifestName));
    return;
  }
  if (m.sOutcome == kRunning) {
    // No tile is described: there is nothing to check them against.
    v.problems.push_back(Error::RunUnfinished(m.sStarted));
    return;
  }
  v.nTiles = total;
  if (Error e = CheckMemory(plan, m, job.nMemoryCap)) {
    v.error = std::move(e);
    return;
  }
  if (m.sOutcome != "completed") v.problems.push_back(Error::RunIncomplete(m.sOutcome));
  const TileSink& sink = TileSinkOf(m.format);

  // Numbered tiles in the folder that the run did not write.
  std::vector<long long> present;
  if (Error e = folder.ListNumberedTiles(present, sink.Extension())) {
    v.error = std::move(e);
    return;
  }
  std::vector<long long> kept = m.keptEarlier;
  std::sort(kept.begin(), kept.end());
  std::vector<bool> there(static_cast<std::size_t>(total) + 1, false);
  for (long long n : present) {
    if (n <= total && m.tiles[static_cast<std::size_t>(n) - 1].status == TileRecord::Status::Written) {
      there[static_cast<std::size_t>(n)] = true;
      continue;
    }
    v.problems.push_back(Error::TileStray(n, std::binary_search(kept.begin(), kept.end(), n)));
  }
  // Tiles of another format: no run of this manifest wrote them.
  if (Error e = CheckFolderFormat(folder, m.format)) v.problems.push_back(std::move(e));

  // Each tile in number order: its file, its margins, its share of the overview.
  const int edge = static_cast<int>(plan.nTileEdge);
  std::vector<std::uint8_t> header(kMonoBmpHeaderBytes);
  FillMonoBmpHeader(edge, edge, header.data());
  const std::vector<std::uint8_t> black(MonoImageBytes(edge, edge), 0);
  std::unique_ptr<OverviewImage> overview;
  if (!job.sOverviewPath.empty()) overview = std::make_unique<OverviewImage>(plan, job.nOverviewSize);
  MarginCheck margins(plan, m.settings.pixelRule, v);
  std::vector<std::uint8_t> file, decoded;
  const bool completed = m.sOutcome == "completed";
  const bool against = !job.sCircleListPath.empty();
  long long done = 0;
  const long long work = against ? 2 * total : total;
  auto tileDone = [&] {
    if (job.progress && (++done % 64 == 0 || done == work)) job.progress(done, work);
  };
  for (const ManifestTile& t : m.tiles) {
    tileDone();
    const auto [col, row] = TilePlaceOf(plan, t.nNumber);
    Known known = Known::No;
    const std::uint8_t* rows = nullptr;
    switch (t.status) {
      case TileRecord::Status::Written:
        if (!there[static_cast<std::size_t>(t.nNumber)]) {
          v.problems.push_back(Error::OfTile(ErrorCode::TileMissing, t.nNumber));
        } else if (const std::vector<std::uint8_t>* tile = ReadTile(folder, plan, sink, t, header, file, decoded, v)) {
          ++v.nTilesChecked;
          known = Known::Pixels;
          rows = tile->data() + kMonoBmpHeaderBytes;
          if (overview) overview->AddTile(col, row, tile->data());
        }
        break;
      case TileRecord::Status::Blank:
        known = Known::Blank;
        rows = black.data();
        break;
      case TileRecord::Status::Failed:
        v.problems.push_back(Error::OfTile(ErrorCode::TileNotWritten, t.nNumber));
        break;
      case TileRecord::Status::NotWalked:
        // A run that completed walked every tile: a manifest that says
        // otherwise has been edited, or was not written by a run.
        if (completed) v.problems.push_back(Error::OfTile(ErrorCode::TileNeverWalked, t.nNumber));
        break;
    }
    margins.Add(t.nNumber, row, col, known, rows);
  }

  if (against) CompareWithRender(job, folder, m, v, tileDone);
  if (overview) v.overviewError = overview->WritePng(job.sOverviewPath, job.bOverviewGrid);
}

}  // namespace

VerifyReport VerifyFolder(const VerifyJob& job) {
  VerifyReport v;
  try {
    VerifyIn(job, v);
  } catch (...) {
    v.error = ErrorOfCurrentException();
  }
  return v;
}

}  // namespace halvex
