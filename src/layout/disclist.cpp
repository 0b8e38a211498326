#include "layout/disclist.h"

#include <sys/stat.h>


#include "layout/scan.h"
#include "platform/textfile.h"

namespace halvex {

namespace {

// Parses one line into the list, or counts it as skipped.
inline void AddLine(DiscList& out, const char* begin, const char* end, long long lineNumber) {
  float x = 0, y = 0, r = 0;
  if (ScanFloat3(begin, end, x, y, r) != 3) {
    out.skipped.Add(lineNumber);
    return;
  }
  out.x.push_back(x);
  out.y.push_back(y);
  out.r.push_back(r);
}

void ParseAll(CStdioFile& file, DiscList& out) {
  out = DiscList{};
  // A first guess at the count from the size (about 25 bytes a line) saves
  // most of the regrowth.
  const auto guess = static_cast<std::size_t>(file.Size() / 24 + 16);
  out.x.reserve(guess);
  out.y.reserve(guess);
  out.r.reserve(guess);
  long long lineNumber = 0;
  file.ForEachLine([&](const char* begin, const char* end) { AddLine(out, begin, end, ++lineNumber); });
}

}  // namespace

bool ReadDiscList(const std::string& path, DiscList& out) {
  CStdioFile file;
  if (!file.Open(path)) return false;
  ParseAll(file, out);
  return true;
}

std::shared_ptr<const DiscList> DiscListCache::Get(const std::string& path) {
  CStdioFile file;
  if (!file.Open(path)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_ && path == path_ && file.Device() == device_ && file.Inode() == inode_ &&
      file.Size() == size_ && file.ModifiedNs() == mtimeNs_) {
    return list_;
  }
  auto list = std::make_shared<DiscList>();
  ParseAll(file, *list);
  path_ = path;
  device_ = file.Device();
  inode_ = file.Inode();
  size_ = file.Size();
  mtimeNs_ = file.ModifiedNs();
  list_ = std::move(list);
  return list_;
}

}  // namespace halvex
