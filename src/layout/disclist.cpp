#include "layout/disclist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "layout/scan.h"
#include "platform/textfile.h"

namespace halvex {

namespace {

// Parses one line into the list, or counts it as skipped.
inline void AddLine(DiscList& out, const char* begin, const char* end, long long lineNumber) {
  if (lineNumber == 1) {
    const bool bom = end - begin >= 2 && ((begin[0] == '\xFF' && begin[1] == '\xFE') ||
                                          (begin[0] == '\xFE' && begin[1] == '\xFF'));
    out.bLooksUtf16 = bom || std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)) != nullptr;
  }
  float x = 0, y = 0, r = 0;
  if (ScanFloat3(begin, end, x, y, r) != 3) {
    out.skipped.Add(lineNumber);
    return;
  }
  out.x.push_back(x);
  out.y.push_back(y);
  out.r.push_back(r);
}

Error ParseAll(CStdioFile& file, const std::string& path, DiscList& out, const ParseLimits& limits) {
  out = DiscList{};
  // A first guess at the count from the size (about 25 bytes a line) saves
  // most of the regrowth.
  const auto guess = std::min<std::size_t>(static_cast<std::size_t>(file.Size() / 24 + 16), limits.nMaxDiscs);
  out.x.reserve(guess);
  out.y.reserve(guess);
  out.r.reserve(guess);
  Sha256Stream digest;
  file.HashInto(&digest);
  long long lineNumber = 0;
  Error error;
  // Every 64 MiB read the caller may stop the parse.
  if (limits.shouldStop) file.AskToStop(limits.shouldStop, 64LL << 20);
  file.ForEachLine(
      [&](const char* begin, const char* end) {
        AddLine(out, begin, end, ++lineNumber);
        if (out.Size() > limits.nMaxDiscs) {
          error.code = ErrorCode::CircleListTooLarge;
          error.sPath = path;
          error.n[0] = static_cast<long long>(limits.nMaxDiscs);
          file.StopReading();
        }
      },
      [&] {
        ++out.skipped.nTooLong;
        out.skipped.Add(++lineNumber);
      });
  if (!error && file.Stopped()) error = SystemError(ErrorCode::CircleListStopped, path, 0);
  if (error) {
    out = DiscList{};
    return error;
  }
  out.nBytes = file.BytesRead();
  out.sha256 = digest.Finish();
  return {};
}

}  // namespace

Error ReadDiscList(const std::string& path, DiscList& out, const ParseLimits& limits) {
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  return ParseAll(file, path, out, limits);
}

Error DiscListCache::Get(const std::string& path, std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  list.reset();
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_ && file.IsRegular() && path == path_ && file.Device() == device_ && file.Inode() == inode_ &&
      file.Size() == size_ && file.ModifiedNs() == mtimeNs_ && list_->Size() <= limits.nMaxDiscs) {
    list = list_;
    return {};
  }
  auto parsed = std::make_shared<DiscList>();
  if (Error e = ParseAll(file, path, *parsed, limits)) return e;
  list = parsed;
  if (!file.IsRegular()) return {};
  path_ = path;
  device_ = file.Device();
  inode_ = file.Inode();
  size_ = file.Size();
  mtimeNs_ = file.ModifiedNs();
  list_ = std::move(parsed);
  return {};
}

}  // namespace halvex
