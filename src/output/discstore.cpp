#include "output/discstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "platform/fileio.h"

namespace halvex {

namespace {

constexpr char kMagic[8] = {'H', 'X', 'S', 'T', 'O', 'R', 'E', '1'};
constexpr std::uint32_t kVersion = 2;
// The version before the digests: it begins as this one does.
constexpr std::uint32_t kUndigestedVersion = 1;
// Where the header's digest lies in it.
constexpr std::size_t kHeaderDigestAt = 220;
// The digest of a block of no entries.
constexpr Sha256Digest kEmptyDigest = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                       0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                       0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

// Little-endian fields at a cursor.
class Put {
 public:
  explicit Put(std::uint8_t* at) : at_(at) {}
  void Bytes(const void* data, std::size_t size) {
    std::memcpy(at_, data, size);
    at_ += size;
  }
  void U32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) *at_++ = static_cast<std::uint8_t>(v >> (8 * k));
  }
  void U64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) *at_++ = static_cast<std::uint8_t>(v >> (8 * k));
  }
  void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }

 private:
  std::uint8_t* at_;
};

class Get {
 public:
  explicit Get(const std::uint8_t* at) : at_(at) {}
  void Bytes(void* data, std::size_t size) {
    std::memcpy(data, at_, size);
    at_ += size;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(*at_++) << (8 * k);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(*at_++) << (8 * k);
    return v;
  }
  float F32() { return std::bit_cast<float>(U32()); }

 private:
  const std::uint8_t* at_;
};

void PutEntry(std::uint8_t* at, const StoredDisc& d) {
  Put put(at);
  put.F32(d.x);
  put.F32(d.y);
  put.F32(d.r);
  put.U32(d.nOrdinal);
}

StoredDisc GetEntry(const std::uint8_t* at) {
  Get get(at);
  StoredDisc d;
  d.x = get.F32();
  d.y = get.F32();
  d.r = get.F32();
  d.nOrdinal = get.U32();
  return d;
}

std::array<std::uint8_t, kStoreHeaderBytes> HeaderBytes(const StoreHeader& h) {
  std::array<std::uint8_t, kStoreHeaderBytes> bytes{};
  Put put(bytes.data());
  put.Bytes(kMagic, sizeof kMagic);
  put.U32(kVersion);
  put.U32(kStoreHeaderBytes);
  put.Bytes(h.settingsSha256.data(), h.settingsSha256.size());
  put.Bytes(h.listSha256.data(), h.listSha256.size());
  put.U64(static_cast<std::uint64_t>(h.nListBytes));
  put.U32(static_cast<std::uint32_t>(h.nBlocksX));
  put.U32(static_cast<std::uint32_t>(h.nBlocksY));
  put.U64(static_cast<std::uint64_t>(h.nDiscs));
  put.U64(static_cast<std::uint64_t>(h.nEntries));
  put.U64(static_cast<std::uint64_t>(h.skipped.nCount));
  put.U64(static_cast<std::uint64_t>(h.skipped.nTooLong));
  put.U32(static_cast<std::uint32_t>(h.skipped.firstLines.size()));
  for (std::size_t k = 0; k < SkippedLines::kKeep; ++k) {
    put.U64(k < h.skipped.firstLines.size() ? static_cast<std::uint64_t>(h.skipped.firstLines[k]) : 0);
  }
  put.U64(std::bit_cast<std::uint64_t>(h.dLayoutUnitUm));
  // The header's digest follows, written once the index area is known.
  return bytes;
}

// The bytes of the index area of a store of `blocks` blocks: the index, the
// tiles reached and the blocks' digests.
std::uint64_t IndexAreaBytes(std::uint64_t blocks) { return (2 * blocks + 1) * 8 + blocks * sizeof(Sha256Digest); }

// The digest of a header (its own digest's place taken as zeros) and the
// index area after it; false when the library fails.
bool HeaderDigestOf(const std::uint8_t* head, std::span<const std::uint8_t> indexArea, Sha256Digest& digest) {
  std::array<std::uint8_t, kStoreHeaderBytes> bytes;
  std::memcpy(bytes.data(), head, bytes.size());
  std::memset(bytes.data() + kHeaderDigestAt, 0, sizeof(Sha256Digest));
  Sha256Stream stream;
  stream.Update(bytes.data(), bytes.size());
  stream.Update(indexArea.data(), indexArea.size());
  return stream.Finish(digest);
}

// The digest of a block's entries as the file holds them.
bool BlockDigestOf(const void* entries, std::size_t bytes, Sha256Digest& digest) {
  if (bytes == 0) {
    digest = kEmptyDigest;
    return true;
  }
  return Sha256(static_cast<const std::uint8_t*>(entries), bytes, digest);
}

// Reads exactly `size` bytes at `offset`; a short read is the file ending early.
Error ReadAt(int fd, const std::string& path, std::uint64_t offset, void* data, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError(ErrorCode::StoreUnreadable, path, errno);
    }
    if (n == 0) return Error::StoreInvalid(path, Error::StoreFault::Truncated);
    at += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// A scratch file for the spilled runs: made beside the store with no name,
// so that nothing is left behind whatever becomes of the process.
class Scratch {
 public:
  ~Scratch() {
    if (fd_ >= 0) ::close(fd_);
  }
  Error Open(const std::string& storePath) {
    int error = 0;
    fd_ = OpenAnonymousFile(FolderPartOf(storePath), error);
    if (fd_ < 0) return SystemError(ErrorCode::StoreWriteFailed, storePath, error);
    path_ = storePath;
    return {};
  }
  bool IsOpen() const { return fd_ >= 0; }
  // Where the next Append writes.
  std::uint64_t End() const { return end_; }
  Error Append(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(end_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return SystemError(ErrorCode::StoreWriteFailed, path_, errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      end_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  Error Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
    return ReadAt(fd_, path_, offset, data, size);
  }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t end_ = 0;
};

// Where a store's bytes go: a file replaced whole under its name, or a
// scratch file that has none.
class StoreFile {
 public:
  explicit StoreFile(int into) : into_(into) {}
  Error Open(const std::string& path) {
    path_ = path;
    if (into_ >= 0) return {};
    return file_.Open(AT_FDCWD, path, ErrorCode::StoreWriteFailed);
  }
  Error Write(std::span<const std::span<const std::uint8_t>> parts) {
    if (into_ < 0) return file_.Write(parts);
    for (const auto& part : parts) {
      for (std::size_t done = 0; done < part.size();) {
        const ssize_t n = ::write(into_, part.data() + done, part.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return SystemError(ErrorCode::StoreWriteFailed, path_, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
      }
    }
    return {};
  }
  Error WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (into_ < 0) return file_.WriteAt(offset, bytes);
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(into_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SystemError(ErrorCode::StoreWriteFailed, path_, n < 0 ? errno : ENOSPC);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  Error Commit() { return into_ < 0 ? file_.Commit() : Error{}; }

 private:
  int into_;
  std::string path_;
  ReplacingFile file_;
};

// The entries gathered in memory: each with its block's slot, in list order.
struct Pending {
  std::uint32_t slot;
  StoredDisc disc;
};

// A run sorted by slot (list order kept within a slot), as entry bytes, and
// how many entries each slot has in it.
void SortRun(const std::vector<Pending>& pending, std::size_t blocks, std::vector<std::uint64_t>& counts,
             std::vector<std::uint8_t>& bytes) {
  counts.assign(blocks, 0);
  for (const Pending& p : pending) ++counts[p.slot];
  std::vector<std::uint64_t> at(blocks, 0);
  std::uint64_t sum = 0;
  for (std::size_t b = 0; b < blocks; ++b) at[b] = std::exchange(sum, sum + counts[b]);
  bytes.resize(pending.size() * kStoreEntryBytes);
  for (const Pending& p : pending) PutEntry(bytes.data() + at[p.slot]++ * kStoreEntryBytes, p.disc);
}

// Reading the list is most of making a store; the merge the rest.
constexpr double kReadShare = 0.9;

// The header's figures of the list and the settings a store of `plan`
// begins with: the list's digest from a read of its own (the pass reads
// lines), so the list must be a file that can be read twice.
Error BeginHeader(const DiscSource& source, const TilePlan& plan, const SettingsText& settingsText,
                  StoreHeader& header) {
  header.settingsSha256 = settingsText.sha256;
  header.nBlocksX = plan.nBlocksX;
  header.nBlocksY = plan.nBlocksY;
  if (!IsRegularFile(source.Path())) return SystemError(ErrorCode::ListNotRegular, source.Path(), 0);
  return Sha256OfFile(source.Path(), ErrorCode::CircleListUnreadable, header.listSha256, header.nListBytes);
}

// One pass over the list for a store of `plan`: every (block slot, disc)
// pair to `enter` in list order (an error from it ends the pass), the tiles
// each block reaches marked in `reached` (slot by slot, a block's tiles rows
// from the top), the list's discs, entries and skipped lines into `header`.
// The share done is told against `estimate`, the discs the list's size
// foretells.
template <typename Enter>
Error PassOverList(const DiscSource& source, const OutputSettings& settings, const TilePlan& plan,
                   std::size_t memoryBound, long long estimate, const StoreProgress& progress, StoreHeader& header,
                   std::vector<std::uint8_t>& reached, Enter&& enter) {
  const std::size_t tilesPerBlock = static_cast<std::size_t>(plan.nBlockTilesX) * plan.nBlockTilesY;
  const double expected = static_cast<double>(std::max(estimate, 1LL));
  const BlockReach reach(settings, plan);
  ListTally tally;
  std::uint64_t ordinal = 0;
  Error failed;
  DiscExtent extent;
  Error read = source.ForEachDisc(tally, [&](float x, float y, float r) {
    extent.Add(x, y, r);
    const std::uint64_t mine = ordinal++;
    if (progress && mine % 65536 == 65535 &&
        !progress(kReadShare * std::min(1.0, static_cast<double>(mine) / expected))) {
      failed = SystemError(ErrorCode::WorkStopped, {}, 0);
      return false;
    }
    if (mine > std::numeric_limits<std::uint32_t>::max()) {
      failed = Error::CircleListTooLarge(source.Path(), std::numeric_limits<std::uint32_t>::max(),
                                         static_cast<long long>(memoryBound));
      return false;
    }
    int x0, x1, y0, y1;
    if (!reach.Of(x, y, r, x0, x1, y0, y1)) return true;
    for (int bx = x0; bx <= x1; ++bx) {
      for (int by = y0; by <= y1; ++by) {
        const std::size_t slot = static_cast<std::size_t>(bx) * plan.nBlocksY + by;
        if (Error e = enter(slot, StoredDisc{x, y, r, static_cast<std::uint32_t>(mine)})) {
          failed = std::move(e);
          return false;
        }
        ++header.nEntries;
        Box<int> tiles;
        if (TilesReachedOnBlock(plan, settings, bx + 1, by + 1, x, y, r, tiles)) {
          std::uint8_t* mark = reached.data() + slot * tilesPerBlock;
          for (int row = tiles.y0; row < tiles.y1; ++row)
            std::memset(mark + static_cast<std::size_t>(row) * plan.nBlockTilesX + tiles.x0, 1,
                        static_cast<std::size_t>(tiles.x1 - tiles.x0));
        }
      }
    }
    return true;
  });
  if (read) return read;
  if (failed) return failed;
  header.nDiscs = tally.nDiscs;
  header.skipped = tally.skipped;
  if (tally.nDiscs == 0) return NoDiscsError(source, tally.skipped.nCount, false);
  if (header.nEntries == 0) return extent.NoneOnRaster(source.Path(), tally.nDiscs, settings, plan);
  return {};
}

// How many of each block's tiles are marked.
std::vector<std::uint64_t> TilesMarked(const std::vector<std::uint8_t>& reached, std::size_t blocks,
                                       std::size_t tilesPerBlock) {
  std::vector<std::uint64_t> count(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* mark = reached.data() + b * tilesPerBlock;
    count[b] = static_cast<std::uint64_t>(std::count(mark, mark + tilesPerBlock, 1));
  }
  return count;
}

}  // namespace

long long StoreScratchBytes(long double discs, std::size_t memoryBound) {
  const long double store = discs * kStoreEntryBytes;
  const long double spilled = discs * (sizeof(Pending) + kStoreEntryBytes) > memoryBound ? store : 0;
  const long double bytes = store + spilled + kStoreHeaderBytes;
  return bytes > 9e18L ? static_cast<long long>(9e18) : static_cast<long long>(bytes);
}

Error MakeDiscStore(const DiscSource& source, const OutputSettings& settings, const SettingsText& settingsText,
                    const std::string& storePath, std::size_t memoryBound, StoreReport& report,
                    const StoreProgress& progress, double layoutUnitUm, int into) {
  report = StoreReport{};
  report.header.dLayoutUnitUm = layoutUnitUm;
  const TilePlan plan = ComputeTilePlan(settings);
  if (Error e = CheckTilePlan(settings, plan)) return e;
  // A device or a folder under the name is not replaced by a file.
  struct stat named {};
  if (into < 0 && ::stat(storePath.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    return Error::OutputNotRegular(storePath, "disc store");
  }
  // A layout knows its discs before the pass: one that places more than the
  // place has room for is told at once, not once the disk is full.
  long double counted = -1;
  if (!source.Count(counted) && counted > 0) {
    const long long need = StoreScratchBytes(counted, memoryBound);
    const long long free = FreeBytesAt(FolderPartOf(storePath));
    if (free >= 0 && need > free) {
      return Error::ScratchTooSmall(FolderPartOf(storePath), need, free, static_cast<double>(counted));
    }
  }
  StoreHeader& header = report.header;
  if (Error e = BeginHeader(source, plan, settingsText, header)) return e;

  const std::size_t blocks = static_cast<std::size_t>(BlockCount(plan));
  // What stays whatever the list: a run's counts and its sorted bytes are
  // made beside the pending entries, so an entry costs its own size, its
  // sorted copy and a little.
  const std::size_t perEntry = sizeof(Pending) + kStoreEntryBytes;
  const std::size_t tilesPerBlock = static_cast<std::size_t>(plan.nBlockTilesX) * plan.nBlockTilesY;
  const std::size_t fixed =
      3 * blocks * sizeof(std::uint64_t) + blocks * tilesPerBlock + blocks * sizeof(Sha256Digest);
  // At least a few entries a run, however small the bound, and few enough
  // runs that the merge's reads and its record of the runs stay small (a
  // few thousand runs of the list as its size foretells).
  const long long estimate = EstimateDiscs(source);
  const std::size_t most = std::max({std::size_t{16}, memoryBound > fixed ? (memoryBound - fixed) / perEntry : 0,
                                     static_cast<std::size_t>(std::max(estimate, 0LL)) / 4096});
  std::vector<Pending> pending;
  pending.reserve(std::min<std::size_t>(most, 1 << 16));
  Scratch scratch;
  // The runs spilled: where each one's entries and its counts by block
  // begin in the scratch file; and the entries of each block over them all.
  struct Run {
    std::uint64_t nData = 0, nCounts = 0;
  };
  std::vector<Run> runs;
  std::vector<std::uint64_t> totals(blocks, 0);
  std::vector<std::uint8_t> sorted;
  std::vector<std::uint64_t> counts;
  // Which tiles of each block some disc reaches, by slot and tile (rows
  // from the top): what a plan of the run tells without placing a disc.
  std::vector<std::uint8_t> reached(blocks * tilesPerBlock, 0);
  Error failed;

  auto spill = [&]() -> Error {
    if (!scratch.IsOpen()) {
      if (Error e = scratch.Open(storePath)) return e;
    }
    SortRun(pending, blocks, counts, sorted);
    Run run;
    run.nData = scratch.End();
    if (Error e = scratch.Append(sorted.data(), sorted.size())) return e;
    run.nCounts = scratch.End();
    // The counts go to disk with the run, eight bytes a block, a piece at a time.
    std::vector<std::uint8_t> bytes;
    for (std::size_t b = 0; b < blocks; b += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, blocks - b);
      bytes.resize(n * 8);
      Put put(bytes.data());
      for (std::size_t k = 0; k < n; ++k) {
        put.U64(counts[b + k]);
        totals[b + k] += counts[b + k];
      }
      if (Error e = scratch.Append(bytes.data(), bytes.size())) return e;
    }
    runs.push_back(run);
    pending.clear();
    return {};
  };


  const Error stopped = SystemError(ErrorCode::WorkStopped, {}, 0);
  if (Error e = PassOverList(source, settings, plan, memoryBound, estimate, progress, header, reached,
                             [&](std::size_t slot, const StoredDisc& disc) -> Error {
                               if (pending.size() == most) {
                                 if (Error failed = spill()) return failed;
                               }
                               pending.push_back({static_cast<std::uint32_t>(slot), disc});
                               return {};
                             })) {
    return e;
  }

  // The last run stays in memory when nothing was spilled; otherwise it
  // joins the others on disk.
  if (scratch.IsOpen() && !pending.empty()) {
    if (Error e = spill()) return e;
  }
  const bool spilled = scratch.IsOpen();
  if (!spilled) {
    SortRun(pending, blocks, counts, sorted);
    pending = {};
    totals = counts;
  }
  report.nSpillRuns = static_cast<long long>(runs.size());

  // The index area: each block's first entry, over the runs; then each
  // block's tiles reached; then each block's digest, made as its entries are
  // written.
  std::vector<std::uint8_t> index(static_cast<std::size_t>(IndexAreaBytes(blocks)));
  const std::size_t digestsAt = (2 * blocks + 1) * 8;
  const Error digestFailed = SystemError(ErrorCode::DigestFailed, storePath, 0);
  auto putDigest = [&](std::size_t b, const Sha256Digest& digest) {
    std::memcpy(index.data() + digestsAt + b * sizeof(Sha256Digest), digest.data(), digest.size());
  };
  {
    Put put(index.data());
    std::uint64_t at = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      put.U64(at);
      at += totals[b];
    }
    put.U64(at);
    for (const std::uint64_t count : TilesMarked(reached, blocks, tilesPerBlock)) put.U64(count);
  }
  reached = {};

  StoreFile out(into);
  if (Error e = out.Open(storePath)) return e;
  std::array<std::uint8_t, kStoreHeaderBytes> head = HeaderBytes(header);
  {
    const std::span<const std::uint8_t> parts[] = {head, index};
    if (Error e = out.Write(parts)) return e;
  }
  report.nBytesWritten = static_cast<long long>(head.size() + index.size());
  if (!spilled) {
    std::uint64_t at = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      Sha256Digest digest;
      if (!BlockDigestOf(sorted.data() + at * kStoreEntryBytes, totals[b] * kStoreEntryBytes, digest)) {
        return digestFailed;
      }
      putDigest(b, digest);
      at += totals[b];
    }
    const std::span<const std::uint8_t> parts[] = {sorted};
    if (Error e = out.Write(parts)) return e;
    report.nBytesWritten += static_cast<long long>(sorted.size());
  } else {
    // Block by block, each run's share in run order: the runs are in list
    // order, so a block's entries stay in it. The runs' counts are read a
    // batch of blocks at a time, as many as the bound holds for all runs;
    // where each run's share of the next block begins moves on as the blocks
    // are written.
    const std::size_t batch = std::clamp<std::size_t>(memoryBound / (runs.size() * 8 + 1), 1, std::min<std::size_t>(blocks, 1 << 16));
    std::vector<std::uint64_t> next(runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) next[k] = runs[k].nData;
    std::vector<std::uint64_t> share(runs.size() * batch);
    std::vector<std::uint8_t> raw(batch * 8), chunk;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t b0 = 0; b0 < blocks; b0 += batch) {
      const std::size_t n = std::min(batch, blocks - b0);
      for (std::size_t k = 0; k < runs.size(); ++k) {
        if (Error e = scratch.Read(runs[k].nCounts + b0 * 8, raw.data(), n * 8)) return e;
        Get get(raw.data());
        for (std::size_t i = 0; i < n; ++i) share[k * batch + i] = get.U64();
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b = b0 + i;
        if (progress && !progress(kReadShare + (1 - kReadShare) * static_cast<double>(b) / static_cast<double>(blocks))) {
          return stopped;
        }
        // The block's digest over its entries as they go out, whatever
        // runs they come from.
        Sha256Stream digesting;
        for (std::size_t k = 0; k < runs.size(); ++k) {
          std::uint64_t left = share[k * batch + i] * kStoreEntryBytes;
          while (left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            chunk.resize(piece);
            if (Error e = scratch.Read(next[k], chunk.data(), piece)) return e;
            digesting.Update(chunk.data(), piece);
            const std::span<const std::uint8_t> parts[] = {chunk};
            if (Error e = out.Write(parts)) return e;
            next[k] += piece;
            left -= piece;
            report.nBytesWritten += static_cast<long long>(piece);
          }
        }
        Sha256Digest digest;
        if (!digesting.Finish(digest)) return digestFailed;
        putDigest(b, digest);
      }
    }
  }
  // The blocks' digests and the header's over them, in their places.
  Sha256Digest digest;
  if (!HeaderDigestOf(head.data(), index, digest)) return digestFailed;
  std::memcpy(head.data() + kHeaderDigestAt, digest.data(), digest.size());
  if (Error e = out.WriteAt(0, head)) return e;
  if (Error e = out.WriteAt(kStoreHeaderBytes, index)) return e;
  if (progress && !progress(1)) return stopped;
  return out.Commit();
}

Error CountDiscStore(const DiscSource& source, const OutputSettings& settings, const SettingsText& settingsText,
                     StoreCounts& out, const StoreProgress& progress) {
  out = StoreCounts{};
  const TilePlan plan = ComputeTilePlan(settings);
  if (Error e = CheckTilePlan(settings, plan)) return e;
  if (Error e = BeginHeader(source, plan, settingsText, out.header)) return e;
  const std::size_t blocks = static_cast<std::size_t>(BlockCount(plan));
  const std::size_t tilesPerBlock = static_cast<std::size_t>(plan.nBlockTilesX) * plan.nBlockTilesY;
  std::vector<std::uint8_t> reached(blocks * tilesPerBlock, 0);
  out.entries.assign(blocks, 0);
  if (Error e = PassOverList(source, settings, plan, 0, EstimateDiscs(source), progress, out.header, reached,
                             [&out](std::size_t slot, const StoredDisc&) -> Error {
                               ++out.entries[slot];
                               return {};
                             })) {
    out = StoreCounts{};
    return e;
  }
  out.reached = TilesMarked(reached, blocks, tilesPerBlock);
  return {};
}

bool LooksLikeDiscStore(const std::string& path) {
  // Told by its type before it is opened: opening a pipe would wake its
  // writer, and closing it again would leave the writer with no reader.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char magic[sizeof kMagic] = {};
  const bool store = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                     std::memcmp(magic, kMagic, sizeof kMagic) == 0;
  ::close(fd);
  return store;
}

DiscStore::~DiscStore() {
  if (fd_ >= 0) ::close(fd_);
}

Error DiscStore::Open(const std::string& path, const Sha256Digest& settingsSha256, const TilePlan& plan, int fd) {
  path_ = path;
  fd_ = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return SystemError(ErrorCode::StoreUnreadable, path, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return SystemError(ErrorCode::StoreUnreadable, path, errno);
  if (!S_ISREG(st.st_mode)) return SystemError(ErrorCode::NotRegularFile, path, 0);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  using Fault = Error::StoreFault;
  if (size < kStoreHeaderBytes) return Error::StoreInvalid(path, Fault::NotAStore);
  std::array<std::uint8_t, kStoreHeaderBytes> head{};
  if (Error e = ReadAt(fd_, path, 0, head.data(), head.size())) return e;
  Get get(head.data());
  char magic[8];
  get.Bytes(magic, sizeof magic);
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) return Error::StoreInvalid(path, Fault::NotAStore);
  const std::uint32_t version = get.U32(), headerBytes = get.U32();
  // A store of the version before the digests cannot be checked: it is
  // derived data, made again from its list in one pass.
  if (version == kUndigestedVersion && headerBytes == kStoreHeaderBytes) {
    return Error::StoreInvalid(path, Fault::EarlierVersion);
  }
  if (version != kVersion || headerBytes != kStoreHeaderBytes) return Error::StoreInvalid(path, Fault::OtherVersion);
  StoreHeader& h = header_;
  get.Bytes(h.settingsSha256.data(), h.settingsSha256.size());
  get.Bytes(h.listSha256.data(), h.listSha256.size());
  h.nListBytes = static_cast<long long>(std::min<std::uint64_t>(get.U64(), std::numeric_limits<long long>::max()));
  h.nBlocksX = static_cast<int>(get.U32());
  h.nBlocksY = static_cast<int>(get.U32());
  const std::uint64_t discs = get.U64(), entries = get.U64();
  const std::uint64_t skipped = get.U64(), tooLong = get.U64();
  const std::uint32_t kept = get.U32();
  if (h.settingsSha256 != settingsSha256) return Error::StoreInvalid(path, Fault::OtherSettings);
  if (h.nBlocksX != plan.nBlocksX || h.nBlocksY != plan.nBlocksY) return Error::StoreInvalid(path, Fault::OtherGrid);
  if (discs == 0 || discs > std::uint64_t{1} << 32 || tooLong > skipped || kept > SkippedLines::kKeep ||
      skipped > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    return Error::StoreInvalid(path, Fault::BadHeader);
  }
  h.nDiscs = static_cast<long long>(discs);
  h.skipped.nCount = static_cast<long long>(skipped);
  h.skipped.nTooLong = static_cast<long long>(tooLong);
  for (std::uint32_t k = 0; k < kept; ++k) h.skipped.firstLines.push_back(static_cast<long long>(get.U64()));
  for (std::uint32_t k = kept; k < SkippedLines::kKeep; ++k) get.U64();
  h.dLayoutUnitUm = std::bit_cast<double>(get.U64());
  if (!std::isfinite(h.dLayoutUnitUm) || h.dLayoutUnitUm < 0) return Error::StoreInvalid(path, Fault::BadHeader);
  Sha256Digest recorded;
  get.Bytes(recorded.data(), recorded.size());

  // The index area and the entries must fill the file exactly.
  const std::size_t blocks = static_cast<std::size_t>(BlockCount(plan));
  const std::uint64_t indexBytes = IndexAreaBytes(blocks);
  if (entries > (std::numeric_limits<std::uint64_t>::max() - kStoreHeaderBytes - indexBytes) / kStoreEntryBytes ||
      size != kStoreHeaderBytes + indexBytes + entries * kStoreEntryBytes) {
    return Error::StoreInvalid(path, size < kStoreHeaderBytes + indexBytes + entries * kStoreEntryBytes
                                         ? Fault::Truncated
                                         : Fault::SizeMismatch);
  }
  h.nEntries = static_cast<long long>(entries);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(indexBytes));
  if (Error e = ReadAt(fd_, path, kStoreHeaderBytes, raw.data(), raw.size())) return e;
  // Nothing of the header or the index area is taken before their digest holds.
  Sha256Digest digest;
  if (!HeaderDigestOf(head.data(), raw, digest)) return SystemError(ErrorCode::DigestFailed, path, 0);
  if (digest != recorded) return Error::StoreInvalid(path, Fault::HeaderDigest);
  index_.resize(blocks + 1);
  Get at(raw.data());
  for (std::size_t b = 0; b <= blocks; ++b) {
    index_[b] = at.U64();
    if ((b == 0 && index_[b] != 0) || (b > 0 && index_[b] < index_[b - 1]) || index_[b] > entries) {
      index_.clear();
      return Error::StoreInvalid(path, Fault::BadIndex);
    }
  }
  reached_.resize(blocks);
  bool sound = index_[blocks] == entries;
  for (std::size_t b = 0; b < blocks && sound; ++b) {
    reached_[b] = at.U64();
    const BlockPosition p = BlockAtSlot(plan, static_cast<int>(b));
    sound = reached_[b] <= static_cast<std::uint64_t>(TilesOfBlock(plan, p.bx, p.by).Count());
    most_ = std::max(most_, static_cast<long long>(index_[b + 1] - index_[b]));
  }
  if (!sound) {
    index_.clear();
    reached_.clear();
    most_ = 0;
    return Error::StoreInvalid(path, Fault::BadIndex);
  }
  digests_.resize(blocks);
  for (Sha256Digest& d : digests_) at.Bytes(d.data(), d.size());
  entriesAt_ = kStoreHeaderBytes + indexBytes;
  blocksY_ = plan.nBlocksY;
  return {};
}

long long DiscStore::TilesReached(int bx, int by) const {
  return static_cast<long long>(
      reached_[Slot(bx, by)]);
}

long long DiscStore::Count(int bx, int by) const {
  const std::size_t slot = Slot(bx, by);
  return static_cast<long long>(index_[slot + 1] - index_[slot]);
}

Error DiscStore::ReadBlock(int bx, int by, std::vector<StoredDisc>& out) const {
  const std::size_t slot = Slot(bx, by);
  const std::uint64_t first = index_[slot], count = index_[slot + 1] - first;
  const std::uint64_t offset = entriesAt_ + first * kStoreEntryBytes;
  out.resize(static_cast<std::size_t>(count));
  // An entry is laid out as StoredDisc is on a little-endian machine: read
  // in place there, and turned over field by field elsewhere.
  static_assert(sizeof(StoredDisc) == kStoreEntryBytes);
  if (Error e = ReadAt(fd_, path_, offset, out.data(), out.size() * kStoreEntryBytes)) {
    out.clear();
    return e;
  }
  // The bytes as read, before anything is made of them: a store changed
  // since it was opened (rewritten in place under a run) is found here.
  Sha256Digest digest;
  if (!BlockDigestOf(out.data(), out.size() * kStoreEntryBytes, digest)) {
    out.clear();
    return SystemError(ErrorCode::DigestFailed, path_, 0);
  }
  if (digest != digests_[slot]) {
    out.clear();
    return Error::StoreInvalid(path_, Error::StoreFault::BlockDigest);
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (StoredDisc& d : out) {
      std::uint8_t raw[kStoreEntryBytes];
      std::memcpy(raw, &d, sizeof raw);
      d = GetEntry(raw);
    }
  }
  // A block's discs in list order, each a disc of the list, and each one
  // its maker would enter: finite numbers and some size (the list's other
  // lines reach no block). A negative radius is the list's own: it is drawn
  // as the list draws it.
  const auto discs = static_cast<std::uint64_t>(header_.nDiscs);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const StoredDisc& d = out[k];
    if (d.nOrdinal >= discs || (k > 0 && d.nOrdinal <= out[k - 1].nOrdinal)) {
      out.clear();
      return Error::StoreInvalid(path_, Error::StoreFault::BadEntries);
    }
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.r) || d.r == 0) {
      out.clear();
      return Error::StoreInvalid(path_, Error::StoreFault::BadDisc);
    }
  }
  return {};
}

}  // namespace halvex
