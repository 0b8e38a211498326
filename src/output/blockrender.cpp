#include "output/blockrender.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "layout/placement.h"
#include "output/bitmapwriter.h"
#include "platform/ellipse.h"
#include "platform/monopack.h"
#include "platform/workers.h"

namespace halvex {

std::size_t BlockIndex::RendererBytesFor(std::size_t discs, PixelRule rule) {
  // A placed disc and about two tile entries; under the centre rule its
  // rows as well.
  const std::size_t rows = rule == PixelRule::Centre ? sizeof(CentreRows) : 0;
  return discs * (sizeof(std::int64_t) * 3 + sizeof(int) * 4 + 2 * 3 * sizeof(std::int64_t) + rows);
}

Error BlockIndex::Build(const DiscList& discs, const OutputSettings& s, const TilePlan& plan, std::size_t budget,
                        int threads) {
  blocksY_ = plan.nBlocksY;
  most_ = 0;
  start_.clear();
  ids_.clear();
  const std::size_t blocks = static_cast<std::size_t>(plan.nBlocksX) * static_cast<std::size_t>(plan.nBlocksY);
  auto tooLarge = [&](std::size_t need, std::size_t pairs) {
    start_.clear();
    return Error::MemoryBoundIndex(static_cast<long long>(std::min<std::size_t>(need, std::size_t{1} << 62)),
                                   static_cast<long long>(std::min<std::size_t>(budget, std::size_t{1} << 62)),
                                   Error::Needs::DiscIndex, static_cast<long long>(pairs));
  };
  const std::size_t n = discs.Size();
  // A part of the list per thread, each with its own counts per block; a
  // short list is not worth a thread.
  const std::size_t parts = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                    std::max<std::size_t>(1, n / 65536));
  const std::size_t fixed = (parts + 1) * (blocks + 1) * sizeof(std::size_t) + n * sizeof(std::uint32_t);
  if (fixed > budget) return tooLarge(fixed, 0);
  // Each disc's range of blocks; worked out in both passes rather than kept
  // (16 bytes a disc of fresh memory cost more than the arithmetic).
  const BlockReach reach(s, plan);
  auto blocksOf = [&](std::size_t i, int& x0, int& x1, int& y0, int& y1) {
    return reach.Of(discs.x[i], discs.y[i], discs.r[i], x0, x1, y0, y1);
  };
  // The first pass keeps each disc's range in four bytes when the block
  // counts allow, for the second to read back (a third of the index's time
  // on a large list); otherwise the second pass works it out again.
  const bool keep = plan.nBlocksX <= 255 && plan.nBlocksY <= 255;
  std::vector<std::uint32_t, HugeAllocator<std::uint32_t>> kept;
  constexpr std::uint32_t kNone = 1;  // x0 = 1 > x1 = 0
  // With `left`, each disc's blocks count against it first, and the walk
  // ends (false) at the disc that would take more than is left.
  auto forEachBlock = [&](std::size_t begin, std::size_t end, bool again, std::size_t* left, auto&& visit) {
    for (std::size_t i = begin; i < end; ++i) {
      int x0, x1, y0, y1;
      if (again && keep) {
        const std::uint32_t g = kept[i];
        x0 = static_cast<int>(g & 0xFF), x1 = static_cast<int>(g >> 8 & 0xFF);
        y0 = static_cast<int>(g >> 16 & 0xFF), y1 = static_cast<int>(g >> 24);
      } else if (!blocksOf(i, x0, x1, y0, y1)) {
        if (keep) kept[i] = kNone;
        continue;
      } else if (keep) {
        kept[i] = static_cast<std::uint32_t>(x0) | static_cast<std::uint32_t>(x1) << 8 |
                  static_cast<std::uint32_t>(y0) << 16 | static_cast<std::uint32_t>(y1) << 24;
      }
      if (left) {
        const std::size_t pairs = static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
        if (pairs > *left) return false;
        *left -= pairs;
      }
      for (int bx = x0; bx <= x1; ++bx)
        for (int by = y0; by <= y1; ++by) visit(i, static_cast<std::size_t>(bx) * plan.nBlocksY + by);
    }
    return true;
  };
  auto inParts = [&](auto&& work) {
    return RunWorkers(static_cast<int>(parts), [&](int k, WorkerGroup&) {
      const auto part = static_cast<std::size_t>(k);
      work(part, n * part / parts, n * (part + 1) / parts);
    });
  };

  if (keep) kept.resize(n);
  // counts[k][b]: entries of part k in block b; then, the part's first slot.
  // A part that alone would need more than the budget ends its count there:
  // discs that reach millions of blocks each are refused at once, not after
  // counting them all.
  std::vector<std::vector<std::size_t>> counts(parts, std::vector<std::size_t>(blocks, 0));
  std::vector<char> over(parts, 0);
  if (Error e = inParts([&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::size_t>& count = counts[k];
        std::size_t left = (budget - fixed) / sizeof(std::uint32_t);
        over[k] = !forEachBlock(begin, end, false, &left, [&](std::size_t, std::size_t b) { ++count[b]; });
      })) {
    start_.clear();
    return e;
  }
  if (std::find(over.begin(), over.end(), 1) != over.end()) {
    // What it would need, for the message: each disc's blocks counted, not visited.
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      int x0, x1, y0, y1;
      if (!blocksOf(i, x0, x1, y0, y1)) continue;
      const std::size_t own = static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
      pairs = pairs > std::numeric_limits<std::size_t>::max() - own ? std::numeric_limits<std::size_t>::max() : pairs + own;
    }
    const std::size_t need = pairs > (std::numeric_limits<std::size_t>::max() - fixed) / sizeof(std::uint32_t)
                                 ? std::numeric_limits<std::size_t>::max()
                                 : fixed + pairs * sizeof(std::uint32_t);
    return tooLarge(need, pairs);
  }
  start_.assign(blocks + 1, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t at = start_[b];
    for (std::vector<std::size_t>& count : counts) at += std::exchange(count[b], at);
    start_[b + 1] = at;
    most_ = std::max(most_, at - start_[b]);
  }
  const std::size_t need = fixed + start_[blocks] * sizeof(std::uint32_t);
  if (need > budget || start_[blocks] > std::numeric_limits<std::size_t>::max() / 8) return tooLarge(need, start_[blocks]);
  ids_.resize(start_[blocks]);
  if (Error e = inParts([&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::size_t>& fill = counts[k];
        forEachBlock(begin, end, true, nullptr,
                     [&](std::size_t i, std::size_t b) { ids_[fill[b]++] = static_cast<std::uint32_t>(i); });
      })) {
    start_.clear();
    ids_.clear();
    return e;
  }
  return {};
}

BlockRenderer::BlockRenderer(const DiscList& discs, const BlockIndex& index, const OutputSettings& s,
                             const TilePlan& plan)
    : discs_(&discs), index_(&index), settings_(s), plan_(plan) {}

BlockRenderer::BlockRenderer(const DiscStore& store, const OutputSettings& s, const TilePlan& plan)
    : store_(&store), settings_(s), plan_(plan) {}

std::size_t BlockRenderer::BytesFor(const TilePlan& plan) {
  const bool tabled = plan.nBlockWidth <= kMostTabledPixels && plan.nBlockHeight <= kMostTabledPixels;
  const std::size_t tables = tabled ? static_cast<std::size_t>(plan.nBlockWidth + plan.nBlockHeight) * 2 * sizeof(std::int32_t) : 0;
  return TileFileBytes(plan) + tables;
}

Error BlockRenderer::Init() {
  const TilePlan& plan = plan_;
  const std::size_t slots = static_cast<std::size_t>(plan.nBlockTilesX) * plan.nBlockTilesY;
  tileStart_.assign(slots + 1, 0);
  reaching_.assign(slots, 0);
  full_.assign(slots, 0);
  // The tile columns and rows each device column and row of the block lies
  // in, as TilesMet works them out, looked up instead of divided for.
  const std::int64_t width = plan.nBlockWidth, height = plan.nBlockHeight;
  if (width <= kMostTabledPixels && height <= kMostTabledPixels) {
    auto tabulate = [&](std::int64_t pixels, std::vector<std::int32_t>& first, std::vector<std::int32_t>& last,
                        bool columns) {
      first.resize(static_cast<std::size_t>(pixels));
      last.resize(static_cast<std::size_t>(pixels));
      for (std::int64_t v = 0; v < pixels; ++v) {
        const int at = static_cast<int>(v);
        const Box<int> t = TilesMet(plan, Box<int>{at, at, at + 1, at + 1});
        first[static_cast<std::size_t>(v)] = columns ? t.x0 : t.y0;
        last[static_cast<std::size_t>(v)] = columns ? t.x1 : t.y1;
      }
    };
    tabulate(width, firstColumn_, lastColumn_, true);
    tabulate(height, firstRow_, lastRow_, false);
  }
  return {};
}

bool BlockRenderer::CutTile(int tx, int ty, std::vector<std::uint8_t>& file) {
  if (!Reached(tx, ty)) return false;
  if (!full_[Slot(tx, ty)]) return CutAndPack(tx, ty, file);
  // All white: every pixel bit set, the bits behind the last pixel clear.
  const int edge = static_cast<int>(plan_.nTileEdge);
  const std::size_t rowBytes = MonoRowBytes(edge);
  file.assign(kMonoBmpHeaderBytes + rowBytes * static_cast<std::size_t>(edge), 0);
  FillMonoBmpHeader(edge, edge, file.data());
  std::vector<std::uint8_t> row(rowBytes, 0);
  std::memset(row.data(), 0xFF, static_cast<std::size_t>(edge) / 8);
  if (edge % 8) row[static_cast<std::size_t>(edge) / 8] = static_cast<std::uint8_t>(0xFF00u >> (edge % 8));
  for (int r = 0; r < edge; ++r) std::memcpy(file.data() + kMonoBmpHeaderBytes + rowBytes * r, row.data(), rowBytes);
  return true;
}

Error BlockRenderer::PaintBlock(int bx, int by) {
  const BlockOffset off = BlockOffsetOf(plan_, bx, by);
  const std::size_t tiles = tileStart_.size() - 1;
  const int size = plan_.nTileSize, edge = static_cast<int>(plan_.nTileEdge);
  const std::int64_t height = plan_.nBlockHeight;
  // The block's tiles that lie in the plan: the others are never cut.
  const BlockTiles inPlan = TilesOfBlock(plan_, bx, by);
  const int columns = inPlan.columns, rows = inPlan.rows;

  // Each disc's rectangle as the drawing surface maps it onto the block
  // (device x = logical x, device y = height - logical y), its tiles, and
  // whether it covers one of them whole: the window's first and last rows lie
  // within the disc's rows there (each row of a disc is one span, and spans
  // narrow away from the middle).
  const bool centre = settings_.pixelRule == PixelRule::Centre;
  auto covers = [&](const Placed& p, const Box<int>& pixels, int c, int r) {
    const int x0 = c * size, y0 = r * size;
    if (pixels.x0 > x0 || pixels.x1 < x0 + edge || pixels.y0 > y0 || pixels.y1 < y0 + edge) return false;
    if (centre || p.d < 0) {
      // Every row asked: the rule's test in doubles is not convex to the
      // last bit, and a full tile must be exactly the pixels drawn.
      const CentreRows& rows = centres_[CentreSlot(p.d)];
      for (int y = y0; y < y0 + edge; ++y) {
        std::int64_t a, b;
        if (!rows.Span(y, a, b) || a > x0 || b < x0 + edge - 1) return false;
      }
      return true;
    }
    const EllipseRows disc(p.x0, p.y0, p.x0 + p.d, p.y0 + p.d);
    for (const int y : {y0, y0 + edge - 1}) {
      std::int64_t a, b;
      if (!disc.Span(y, a, b) || a > x0 || b < x0 + edge - 1) return false;
    }
    return true;
  };
  auto forEachTile = [&](const Placed& p, auto&& visit) {
    for (int r = p.tiles.y0; r < p.tiles.y1; ++r)
      for (int c = p.tiles.x0; c < p.tiles.x1; ++c) visit(static_cast<std::size_t>(r) * plan_.nBlockTilesX + c, c, r);
  };
  std::fill(reaching_.begin(), reaching_.end(), 0);
  std::fill(full_.begin(), full_.end(), 0);
  placed_.clear();
  centres_.clear();
  auto place = [&](float discX, float discY, float discR) {
    DiscRect rect;
    Placed p;
    if (centre) {
      // The rule's rows in device rows of the block (down from its top),
      // kept for its tiles; the disc's d is their place in centres_, its
      // x0 and y0 the corner of the pixels it covers.
      const CentreRows rows = CentreDiscRows(discX, discY, discR, settings_, -std::int64_t{off.offX}, -1,
                                             height - 1 - off.offY);
      if (!rows.Drawable()) return;
      rect = DiscRect{rows.Left(), height - rows.Bottom(), rows.Right(), height - rows.Top()};
      p.x0 = rows.Left();
      p.y0 = rows.Top();
      p.d = static_cast<std::int64_t>(centres_.size());
      centres_.push_back(rows);
    } else if (PlaceDisc(discX, discY, discR, settings_, off.offX, off.offY, rect)) {
      // right - left = bottom - top = |D|: the rectangle is a square.
      p.x0 = std::min(rect.left, rect.right);
      p.y0 = height - std::max(rect.top, rect.bottom);
      p.d = std::max(rect.left, rect.right) - p.x0;
    } else {
      // A square past the int's range: its circle's rows in device rows of
      // the block, kept as the centre rule's are; its d, negative, gives
      // their place.
      const CentreRows rows = ClassicFarRows(discX, discY, discR, settings_, off.offX, off.offY, -1, height - 1);
      if (!rows.Drawable()) return;
      rect = DiscRect{rows.Left(), height - rows.Bottom(), rows.Right(), height - rows.Top()};
      p.x0 = rows.Left();
      p.y0 = rows.Top();
      p.d = -1 - static_cast<std::int64_t>(centres_.size());
      centres_.push_back(rows);
    }
    Box<int> pixels;
    if (!BlockPixelsOf(plan_, rect, pixels)) return;
    Box<int> t;
    if (firstColumn_.empty()) {
      t = TilesMet(plan_, pixels);
    } else {
      t.x0 = firstColumn_[static_cast<std::size_t>(pixels.x0)];
      t.x1 = lastColumn_[static_cast<std::size_t>(pixels.x1 - 1)];
      t.y0 = firstRow_[static_cast<std::size_t>(pixels.y0)];
      t.y1 = lastRow_[static_cast<std::size_t>(pixels.y1 - 1)];
    }
    // Only the tiles that lie in the plan.
    p.tiles = {t.x0, std::max(t.y0, plan_.nBlockTilesY - rows), std::min(t.x1, columns), t.y1};
    forEachTile(p, [&](std::size_t slot, int c, int r) {
      ++reaching_[slot];
      if (!full_[slot] && covers(p, pixels, c, r)) full_[slot] = 1;
    });
    placed_.push_back(p);
  };
  if (store_) {
    if (Error e = store_->ReadBlock(bx, by, stored_)) return e;
    for (const StoredDisc& d : stored_) place(d.x, d.y, d.r);
  } else {
    // A block's discs lie scattered over the list: their numbers are read
    // ahead, so that the lines of x, y and r are on their way.
    const std::uint32_t* ids = index_->Begin(bx, by);
    const std::size_t count = index_->Count(bx, by);
    const DiscList& discs = *discs_;
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t i = ids[k];
      if (k + kAhead < count) {
        const std::uint32_t next = ids[k + kAhead];
        __builtin_prefetch(&discs.x[next]);
        __builtin_prefetch(&discs.y[next]);
        __builtin_prefetch(&discs.r[next]);
      }
      place(discs.x[i], discs.y[i], discs.r[i]);
    }
  }
  // The discs of the tiles that are not full, sorted by tile, each entry
  // holding what painting needs, so that a tile reads its discs in a row.
  tileStart_[0] = 0;
  for (std::size_t t = 0; t < tiles; ++t) tileStart_[t + 1] = tileStart_[t] + (full_[t] ? 0 : reaching_[t]);
  drawn_.resize(tileStart_[tiles]);
  fill_.assign(tileStart_.begin(), tileStart_.end() - 1);
  for (const Placed& p : placed_) {
    forEachTile(p, [&](std::size_t slot, int, int) {
      if (!full_[slot]) drawn_[fill_[slot]++] = Drawn{p.x0, p.y0, p.d};
    });
  }
  return {};
}

const std::vector<std::int32_t>& BlockRenderer::RowOffsets(std::int64_t d) {
  if (rowOffsets_.size() <= static_cast<std::size_t>(d)) rowOffsets_.resize(static_cast<std::size_t>(d) + 1);
  std::vector<std::int32_t>& offsets = rowOffsets_[static_cast<std::size_t>(d)];
  if (offsets.empty()) {
    offsets.assign(static_cast<std::size_t>((d + 1) / 2), -1);
    const EllipseRows circle(0, 0, d, d);
    circle.ForEachSpan(0, (d + 1) / 2, [&](std::int64_t j, std::int64_t a, std::int64_t) {
      offsets[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(a);
    });
  }
  return offsets;
}

const std::vector<std::uint64_t>& BlockRenderer::RowMasks(std::int64_t d) {
  if (rowMasks_.size() <= static_cast<std::size_t>(d)) rowMasks_.resize(static_cast<std::size_t>(d) + 1);
  std::vector<std::uint64_t>& masks = rowMasks_[static_cast<std::size_t>(d)];
  if (masks.empty()) {
    const std::vector<std::int32_t>& offsets = RowOffsets(d);
    masks.assign(static_cast<std::size_t>(d), 0);
    for (std::int64_t row = 0; row < d; ++row) {
      const std::int32_t o = offsets[static_cast<std::size_t>(std::min(row, d - 1 - row))];
      if (o >= 0) masks[static_cast<std::size_t>(row)] = (~std::uint64_t{0} >> o) & ~(~std::uint64_t{0} >> (d - o));
    }
  }
  return masks;
}

long long BlockRenderer::DiscsReaching(int tx, int ty) const {
  return static_cast<long long>(reaching_[Slot(tx, ty)]);
}

namespace {

// Sets bits `from` .. `to` (inclusive) of a packed row, the leftmost pixel
// in the top bit of the first byte.
inline void SetBits(std::uint8_t* row, int from, int to) {
  const int first = from >> 3, last = to >> 3;
  const auto head = static_cast<std::uint8_t>(0xFFu >> (from & 7));
  const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - (to & 7)));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  if (last > first + 1) std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
  row[last] |= tail;
}

// ORs a row's bits into the packed row at `at` with one unaligned 8-byte
// read and write: `bits` holds them from its top bit down, as they lie from
// the first byte on. The bytes past the span get no bit, so the row may end
// anywhere as long as 8 bytes can be read from `at`.
inline void OrWord(std::uint8_t* at, std::uint64_t bits) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  word |= std::endian::native == std::endian::little ? __builtin_bswap64(bits) : bits;
  std::memcpy(at, &word, sizeof word);
}

}  // namespace

bool BlockRenderer::CutAndPack(int tx, int ty, std::vector<std::uint8_t>& file) {
  const int edge = static_cast<int>(plan_.nTileEdge);
  const int left = (tx - 1) * plan_.nTileSize;
  const int top = (plan_.nBlockTilesY - ty) * plan_.nTileSize;
  const std::size_t rowBytes = MonoRowBytes(edge);
  const std::size_t bytes = kMonoBmpHeaderBytes + rowBytes * static_cast<std::size_t>(edge);
  // Eight bytes of slack behind the last row for the short spans' word
  // writes; they carry no bit and go before the file is written.
  file.resize(bytes + 8);
  FillMonoBmpHeader(edge, edge, file.data());
  std::uint8_t* rows = file.data() + kMonoBmpHeaderBytes;
  std::memset(rows, 0, rowBytes * static_cast<std::size_t>(edge) + 8);

  // Each disc as the renderer draws it on the block surface: the rule's
  // spans in the tile window's rows, cut to its columns, set straight into
  // the packed rows, which the file stores bottom-up. Circles of common
  // sizes take their spans from a table worked out once per diameter by the
  // same row routine; others ask it row by row.
  bool any = false;
  const std::int64_t right = left + edge - 1;
  // The packed row of window row j (device rows run down from the block's top).
  auto rowOf = [&](std::int64_t j) { return rows + rowBytes * static_cast<std::size_t>(edge - 1 - (j - top)); };
  auto span = [&](std::int64_t j, std::int64_t a, std::int64_t b) {
    a = std::max<std::int64_t>(a, left);
    b = std::min<std::int64_t>(b, right);
    if (a > b) return;
    SetBits(rowOf(j), static_cast<int>(a - left), static_cast<int>(b - left));
    any = true;
  };
  const std::size_t slot = Slot(tx, ty);
  const bool centre = settings_.pixelRule == PixelRule::Centre;
  for (std::size_t k = tileStart_[slot]; k < tileStart_[slot + 1]; ++k) {
    const Drawn& p = drawn_[k];
    if (centre || p.d < 0) {
      centres_[CentreSlot(p.d)].ForEachSpan(top, top + edge, span);
      continue;
    }
    const std::int64_t d = p.d, x1 = p.x0 + d, y1 = p.y0 + d;
    const std::int64_t jBegin = std::max<std::int64_t>(p.y0, top), jEnd = std::min<std::int64_t>(y1, top + edge);
    if (d > 0 && d <= kTabledDiameter) {
      if (d <= kWordDiameter && p.x0 >= left && x1 - 1 <= right && jBegin < jEnd) {
        // Inside the window's columns and small: each row's bits come from
        // the diameter's table, moved to the disc's first column within its
        // byte, and go in with one word write.
        const std::uint64_t* masks = RowMasks(d).data() + (jBegin - p.y0);
        const int c0 = static_cast<int>(p.x0 - left), shift = c0 & 7;
        std::uint8_t* at = rowOf(jBegin) + (c0 >> 3);
        std::uint64_t seen = 0;
        for (std::int64_t n = jEnd - jBegin; n > 0; --n, ++masks, at -= rowBytes) {
          const std::uint64_t bits = *masks >> shift;
          seen |= bits;
          OrWord(at, bits);
        }
        any = any || seen != 0;
        continue;
      }
      const std::vector<std::int32_t>& offsets = RowOffsets(d);
      for (std::int64_t j = jBegin; j < jEnd; ++j) {
        const std::int64_t row = j - p.y0;
        const std::int32_t o = offsets[static_cast<std::size_t>(std::min(row, d - 1 - row))];
        if (o >= 0) span(j, p.x0 + o, x1 - 1 - o);
      }
      continue;
    }
    const EllipseRows disc(p.x0, p.y0, x1, y1);
    disc.ForEachSpan(top, top + edge, span);
  }
  file.resize(bytes);
  return any;
}

}  // namespace halvex
