// The disc store: a circle list sorted by the render blocks its discs reach,
// so that a run (or a shard) reads each block's discs when it paints the
// block and holds no more than that.
//
// The file, every number little-endian:
//   header, kStoreHeaderBytes:
//     "HXSTORE1"                      8 bytes
//     format version (2), header bytes  u32, u32
//     the settings file's SHA-256     32 bytes (a store serves those settings only)
//     the circle list's SHA-256, its bytes      32 bytes, u64
//     blocks across, down             i32, i32
//     discs of the list, entries      u64, u64 (a disc is entered once for every block it reaches)
//     lines skipped, of them too long, kept line numbers   u64, u64, u32
//     the first skipped line numbers  10 x u64 (the kept ones; zeros after)
//     micrometres in the discs' layout unit   f64
//     the SHA-256 of the header (this field as zeros) and the whole index
//       area after it              32 bytes
//     zeros to the end of the header
//   index area:
//     index: (blocks + 1) x u64, the first entry of each block in slot order
//       ((bx - 1) * blocksDown + by - 1), then the number of entries
//     tiles reached: blocks x u64, how many of each block's tiles some disc
//       reaches (the tiles a run may write), in slot order
//     block digests: blocks x 32 bytes, the SHA-256 of each block's entries
//       as the file holds them, in slot order
//   entries, kStoreEntryBytes each: x, y, r as the parser read them (f32),
//     and the disc's place in the list from 0 (u32); a block's in list order
//
// Nothing of the file goes unchecked: the header's digest covers the header
// and the index area, which are read whole when the store is opened, and
// each block's digest its entries, checked whenever the block is read (a
// run reads only its own blocks). A store of version 1 carries no digests
// and is refused: it is made again from its list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "layout/discsource.h"
#include "layout/outputsettings.h"
#include "output/tileplan.h"
#include "platform/error.h"
#include "platform/sha256.h"

namespace halvex {

inline constexpr std::size_t kStoreHeaderBytes = 256;
inline constexpr std::size_t kStoreEntryBytes = 16;

// A disc as the store keeps it.
struct StoredDisc {
  float x = 0, y = 0, r = 0;
  std::uint32_t nOrdinal = 0;  // its place in the list, from 0
};

// What a store's header says.
struct StoreHeader {
  Sha256Digest settingsSha256{};
  Sha256Digest listSha256{};
  long long nListBytes = 0;
  int nBlocksX = 0, nBlocksY = 0;
  long long nDiscs = 0;
  long long nEntries = 0;
  SkippedLines skipped;
  // Micrometres in the layout unit its discs are in (what a layout's or a
  // table's units were converted into); 0 in a store made before it was
  // kept.
  double dLayoutUnitUm = 0;
};

// What making a store did.
struct StoreReport {
  StoreHeader header;
  long long nSpillRuns = 0;    // runs spilled to disk (0: it fitted the memory)
  long long nBytesWritten = 0;
};

// Told the share of the work done (0 to 1, about: the list's discs are
// counted against an estimate from its size); false stops the work.
using StoreProgress = std::function<bool(double done)>;

// Makes the store for `settings` (loaded, with their text's digest) from
// `source` in one pass over it, keeping at most about `memoryBound` bytes of
// entries at once: past that they are sorted and spilled to an unnamed
// scratch file beside the store, and merged at the end. The store is written
// to a temporary name and renamed into place whole, synced before and after
// the rename; a `storePath` that exists and is not a regular file is refused
// (OutputNotRegular). With `into`, the descriptor of an empty scratch file
// (OpenAnonymousFile), the store is written there instead and `storePath`
// only names it and its place. A layout whose discs (counted before the
// pass) need more scratch space than the place has is refused at once
// (ScratchTooSmall); a list no disc of which reaches the raster, after the
// pass (NoDiscOnRaster). WorkStopped, with nothing written, when `progress`
// says stop.
[[nodiscard]] Error MakeDiscStore(const DiscSource& source, const OutputSettings& settings,
                                  const SettingsText& settingsText, const std::string& storePath,
                                  std::size_t memoryBound, StoreReport& report, const StoreProgress& progress = {},
                                  double layoutUnitUm = 1, int into = -1);

// The scratch space a store of `discs` discs (at least one entry each) may
// take: the store, and as much again for the runs spilled when its entries
// do not fit `memoryBound`.
long long StoreScratchBytes(long double discs, std::size_t memoryBound);

// What a store of the list would tell of its blocks, without one: the
// header's figures, and by slot ((bx - 1) * nBlocksY + by - 1) each block's
// entries and the tiles some disc reaches.
struct StoreCounts {
  StoreHeader header;
  std::vector<std::uint64_t> entries, reached;
};

// The same pass over the list as MakeDiscStore's, counting instead of
// keeping: memory is the plan's, whatever the list.
[[nodiscard]] Error CountDiscStore(const DiscSource& source, const OutputSettings& settings,
                                   const SettingsText& settingsText, StoreCounts& out,
                                   const StoreProgress& progress = {});

// Whether `path` names a regular file that begins as a disc store does
// (told without blocking on a pipe and without reading past its magic).
bool LooksLikeDiscStore(const std::string& path);

// A store opened for reading: its header and index checked against the
// file's size, blocks read by their place in the index.
class DiscStore {
 public:
  DiscStore() = default;
  DiscStore(const DiscStore&) = delete;
  DiscStore& operator=(const DiscStore&) = delete;
  ~DiscStore();

  // Opens `path` as a store for the settings whose text has `settingsSha256`
  // and whose plan is `plan`, its header and index area checked against
  // their digest. StoreInvalid (with what is wrong) for a file that is not a
  // sound store of them, EarlierVersion for one of version 1;
  // StoreUnreadable when it cannot be read. With `fd`, the store is read
  // from (a duplicate of) that descriptor, and `path` only names it.
  [[nodiscard]] Error Open(const std::string& path, const Sha256Digest& settingsSha256, const TilePlan& plan,
                           int fd = -1);
  const StoreHeader& Header() const { return header_; }
  const std::string& Path() const { return path_; }
  // Entries of block (bx, by), from 1.
  long long Count(int bx, int by) const;
  // The most entries one block has.
  long long MostInABlock() const { return most_; }
  // The tiles of block (bx, by) that some disc reaches.
  long long TilesReached(int bx, int by) const;
  // The discs of block (bx, by) into `out` (replacing what it held), checked
  // against the block's digest as read when the store was opened (so a store
  // changed since, even while a run reads it, is refused: StoreInvalid,
  // BlockDigest), then each disc: in list order, of the list, its numbers
  // finite and its radius not zero (BadEntries, BadDisc), as the store's
  // maker enters them. Safe to call from several threads at once.
  [[nodiscard]] Error ReadBlock(int bx, int by, std::vector<StoredDisc>& out) const;

 private:
  std::size_t Slot(int bx, int by) const {
    return static_cast<std::size_t>(bx - 1) * static_cast<std::size_t>(blocksY_) + static_cast<std::size_t>(by - 1);
  }

  std::string path_;
  int fd_ = -1;
  StoreHeader header_;
  int blocksY_ = 0;
  long long most_ = 0;
  std::vector<std::uint64_t> index_, reached_;
  std::vector<Sha256Digest> digests_;  // each block's, by slot
  std::uint64_t entriesAt_ = 0;        // where the entries begin in the file
};

}  // namespace halvex
