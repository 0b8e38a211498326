#include "layout/disclist.h"

#include <cerrno>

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

Error ReadDiscList(const std::string& path, DiscList& out) {
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  ParseAll(file, out);
  return {};
}

Error DiscListCache::Get(const std::string& path, std::shared_ptr<const DiscList>& list) {
  list.reset();
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_ && path == path_ && file.Device() == device_ && file.Inode() == inode_ &&
      file.Size() == size_ && file.ModifiedNs() == mtimeNs_) {
    list = list_;
    return {};
  }
  auto parsed = std::make_shared<DiscList>();
  ParseAll(file, *parsed);
  path_ = path;
  device_ = file.Device();
  inode_ = file.Inode();
  size_ = file.Size();
  mtimeNs_ = file.ModifiedNs();
  list_ = std::move(parsed);
  list = list_;
  return {};
}

}  // namespace halvex
