// The circle list parsed once: every disc's x, y and r as 32-bit floats, in
// file order, and the lines that did not give three numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layout/circlelist.h"

struct DiscList {
  std::vector<float> x, y, r;
  SkippedLines skipped;
  std::size_t Size() const { return x.size(); }
};

namespace halvex {

// Reads and parses the whole file. False when it cannot be opened.
bool ReadDiscList(const std::string& path, DiscList& out, int threads = 1);

// Keeps the last parse and hands it out again while the file is unchanged
// (same device, inode, size and modification time). The file is opened on
// every call, so a vanished or unreadable file is noticed at once.
class DiscListCache {
 public:
  // The parsed list, or nullptr when the file cannot be opened. With more
  // than one thread a large file is read whole and its parts parsed at once.
  std::shared_ptr<const DiscList> Get(const std::string& path, int threads = 1);

 private:
  std::mutex mutex_;
  std::string path_;
  unsigned long long device_ = 0, inode_ = 0;
  long long size_ = -1, mtimeNs_ = -1;
  std::shared_ptr<const DiscList> list_;
};

}  // namespace halvex
