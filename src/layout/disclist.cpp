#include "layout/disclist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>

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

// The lines of [begin, end) as the line reader splits them; line numbers
// start after `firstLine`. Returns the number of lines.
long long ParseText(const char* begin, const char* end, long long firstLine, DiscList& out) {
  long long n = 0;
  const char* p = begin;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    const char* lineEnd = (nl && stop > p && stop[-1] == '\r') ? stop - 1 : stop;
    AddLine(out, p, lineEnd, firstLine + ++n);
    p = nl ? nl + 1 : end;
  }
  return n;
}

// Several threads, each on a run of whole lines of the file's text.
void ParseParallel(const char* text, std::size_t size, int threads, DiscList& out) {
  std::vector<std::size_t> cuts{0};
  for (int k = 1; k < threads; ++k) {
    std::size_t at = size * static_cast<std::size_t>(k) / static_cast<std::size_t>(threads);
    at = std::max(at, cuts.back());
    const void* nl = at < size ? std::memchr(text + at, '\n', size - at) : nullptr;
    cuts.push_back(nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1 : size);
  }
  cuts.push_back(size);
  const std::size_t parts = cuts.size() - 1;
  std::vector<DiscList> lists(parts);
  std::vector<long long> lines(parts, 0);
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < parts; ++k) {
    workers.emplace_back([&, k] {
      const std::size_t bytes = cuts[k + 1] - cuts[k];
      lists[k].x.reserve(bytes / 24 + 16);
      lists[k].y.reserve(bytes / 24 + 16);
      lists[k].r.reserve(bytes / 24 + 16);
      lines[k] = ParseText(text + cuts[k], text + cuts[k + 1], 0, lists[k]);
    });
  }
  for (auto& w : workers) w.join();
  std::size_t total = 0;
  for (const auto& l : lists) total += l.Size();
  out = DiscList{};
  out.x.reserve(total);
  out.y.reserve(total);
  out.r.reserve(total);
  long long before = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    out.x.insert(out.x.end(), lists[k].x.begin(), lists[k].x.end());
    out.y.insert(out.y.end(), lists[k].y.begin(), lists[k].y.end());
    out.r.insert(out.r.end(), lists[k].r.begin(), lists[k].r.end());
    for (long long n : lists[k].skipped.firstLines) {
      if (out.skipped.firstLines.size() < SkippedLines::kKeep) out.skipped.firstLines.push_back(before + n);
    }
    out.skipped.nCount += lists[k].skipped.nCount;
    before += lines[k];
  }
}

void ParseAll(CStdioFile& file, DiscList& out, int threads) {
  // Large files with threads to spare: read whole, parse in parts.
  if (threads > 1 && file.Size() >= (8 << 20)) {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    file.ReadAll(text, size);
    ParseParallel(text.get(), size, threads, out);
    return;
  }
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

bool ReadDiscList(const std::string& path, DiscList& out, int threads) {
  CStdioFile file;
  if (!file.Open(path)) return false;
  ParseAll(file, out, threads);
  return true;
}

std::shared_ptr<const DiscList> DiscListCache::Get(const std::string& path, int threads) {
  CStdioFile file;
  if (!file.Open(path)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_ && path == path_ && file.Device() == device_ && file.Inode() == inode_ &&
      file.Size() == size_ && file.ModifiedNs() == mtimeNs_) {
    return list_;
  }
  auto list = std::make_shared<DiscList>();
  ParseAll(file, *list, threads);
  path_ = path;
  device_ = file.Device();
  inode_ = file.Inode();
  size_ = file.Size();
  mtimeNs_ = file.ModifiedNs();
  list_ = std::move(list);
  return list_;
}

}  // namespace halvex
