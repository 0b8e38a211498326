// The circle list parsed once: every disc's x, y and r as 32-bit floats, in
// file order, and the lines that did not give three numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "platform/error.h"
#include "platform/hugealloc.h"

namespace halvex {

struct DiscList {
  using Floats = std::vector<float, HugeAllocator<float>>;
  Floats x, y, r;
  SkippedLines skipped;
  std::size_t Size() const { return x.size(); }
};

// Reads and parses the whole file. CircleListUnreadable when it cannot be
// opened.
[[nodiscard]] Error ReadDiscList(const std::string& path, DiscList& out);

// Keeps the last parse and hands it out again while the file is unchanged
// (same device, inode, size and modification time). The file is opened on
// every call, so a vanished or unreadable file is noticed at once.
class DiscListCache {
 public:
  // The parsed list into `list`; CircleListUnreadable (and `list` empty)
  // when the file cannot be opened.
  [[nodiscard]] Error Get(const std::string& path, std::shared_ptr<const DiscList>& list);

 private:
  std::mutex mutex_;
  std::string path_;
  unsigned long long device_ = 0, inode_ = 0;
  long long size_ = -1, mtimeNs_ = -1;
  std::shared_ptr<const DiscList> list_;
};

}  // namespace halvex
