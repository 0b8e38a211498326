// The circle list parsed once: every disc's x, y and r as 32-bit floats, in
// file order, and the lines that did not give three finite numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "platform/error.h"
#include "platform/hugealloc.h"
#include "platform/sha256.h"

namespace halvex {

struct DiscList {
  using Floats = std::vector<float, HugeAllocator<float>>;
  Floats x, y, r;
  SkippedLines skipped;
  bool bLooksUtf16 = false;  // the first line has a UTF-16 byte order mark or NUL bytes
  long long nBytes = 0;      // the file as read, and its digest
  Sha256Digest sha256{};
  std::size_t Size() const { return x.size(); }
};

// Bytes a parsed disc takes.
inline constexpr std::size_t kBytesPerDisc = 3 * sizeof(float);

struct ParseLimits {
  std::size_t nMaxDiscs = static_cast<std::size_t>(-1);  // more is CircleListTooLarge
  // Asked every 64 MiB read; true stops the parse (CircleListStopped).
  std::function<bool()> shouldStop;
  // Threads a large file may be parsed on; `shouldStop` is asked only on the
  // calling thread.
  int nThreads = 1;
  // A file smaller than this is parsed on one thread whatever was asked.
  long long nSplitBytes = 8LL << 20;
};

// Reads and parses the whole file. CircleListUnreadable when it cannot be
// opened or read; InputIsDevice for a device (its text may never end);
// CircleListTooLarge or CircleListStopped when the limits end it; NoMemory
// when memory runs out on the way.
[[nodiscard]] Error ReadDiscList(const std::string& path, DiscList& out, const ParseLimits& limits = {});

// Keeps the last parse and hands it out again while the file is unchanged
// (same device, inode, size and modification time). The file is opened on
// every call, so a vanished or unreadable file is noticed at once. Safe to
// call from several threads, and again from within a parse's `shouldStop`:
// no lock is held while a file is parsed, so two calls that find no parse
// kept each parse the file, and the one that ends last is kept.
class DiscListCache {
 public:
  // The parsed list into `list`; CircleListUnreadable (and `list` empty)
  // when the file cannot be opened, or the errors of ReadDiscList. A file
  // that is not a regular one (a pipe) is parsed every time and not kept.
  [[nodiscard]] Error Get(const std::string& path, std::shared_ptr<const DiscList>& list,
                          const ParseLimits& limits = {});

 private:
  std::mutex mutex_;
  std::string path_;
  unsigned long long device_ = 0, inode_ = 0;
  long long size_ = -1, mtimeNs_ = -1;
  std::shared_ptr<const DiscList> list_;
};

}  // namespace halvex
