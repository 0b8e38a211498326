#include "layout/disclist.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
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

// Hands every line of what `file` reads to AddLine, numbered from 1, until
// the list holds more than `maxDiscs` discs (then false) or the file stops.
// `tooMany` is asked every so many discs with the count so far, for a limit
// shared with another part.
template <typename TooMany>
bool ParseLines(CStdioFile& file, DiscList& out, long long& lineNumber, std::size_t maxDiscs, TooMany&& tooMany) {
  bool within = true;
  file.ForEachLine(
      [&](const char* begin, const char* end) {
        AddLine(out, begin, end, ++lineNumber);
        if (out.Size() > maxDiscs || (out.Size() % 65536 == 0 && tooMany(out.Size()))) {
          within = false;
          file.StopReading();
        }
      },
      [&] {
        ++out.skipped.nTooLong;
        out.skipped.Add(++lineNumber);
      });
  return within;
}

// The caller's share of a file parsed on two threads: it also digests the
// whole file, about a third of the parse's cost.
constexpr long long kCallerPercent = 42;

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
  auto tooLarge = [&] {
    error.code = ErrorCode::CircleListTooLarge;
    error.sPath = path;
    error.n[0] = static_cast<long long>(limits.nMaxDiscs);
  };
  // Every 64 MiB read the caller may stop the parse.
  if (limits.shouldStop) file.AskToStop(limits.shouldStop, 64LL << 20);

  // A large regular file on two threads: the caller parses the lines before
  // a line start near the middle and then digests the rest; a helper parses
  // the rest into a list of its own, numbering its lines from 1, and its
  // discs and skipped lines follow the caller's. The helper stops when the
  // caller does, and the discs of both count against the one limit.
  long long split = -1;
  CStdioFile rest;
  if (limits.nThreads > 1 && file.IsRegular() && file.Size() >= limits.nSplitBytes) {
    split = file.NextLineStart(file.Size() * kCallerPercent / 100, static_cast<long long>(CStdioFile::kMaxLineBytes) + 1);
    if (split >= file.Size() || !rest.OpenShared(file)) split = -1;
  }
  if (split < 0) {
    if (!ParseLines(file, out, lineNumber, limits.nMaxDiscs, [](std::size_t) { return false; })) tooLarge();
  } else {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> counted[2] = {0, 0};
    auto tooMany = [&](int part) {
      return [&counted, &limits, part](std::size_t n) {
        counted[part].store(n, std::memory_order_relaxed);
        return n + counted[1 - part].load(std::memory_order_relaxed) > limits.nMaxDiscs;
      };
    };
    DiscList tail;
    const auto tailGuess = std::min<std::size_t>(static_cast<std::size_t>((file.Size() - split) / 24 + 16), guess);
    tail.x.reserve(tailGuess);
    tail.y.reserve(tailGuess);
    tail.r.reserve(tailGuess);
    long long tailLines = 0;
    bool tailWithin = true;
    std::binary_semaphore finished{0};
    rest.ReadRange(split, -1);
    rest.AskToStop([&stop] { return stop.load(); }, 1LL << 20);
    std::jthread helper([&] {
      tailWithin = ParseLines(rest, tail, tailLines, limits.nMaxDiscs, tooMany(1));
      finished.release();
    });
    file.ReadRange(0, split);
    bool within = ParseLines(file, out, lineNumber, limits.nMaxDiscs, tooMany(0));
    if (within && !file.Stopped()) {
      file.ReadRange(split, -1);
      file.SkipRest();
    }
    if (!within || file.Stopped()) stop = true;
    while (!finished.try_acquire_for(std::chrono::milliseconds(20))) {
      if (limits.shouldStop && !stop && limits.shouldStop()) {
        stop = true;
        file.StopReading();
      }
    }
    helper.join();
    if (!tailWithin || (within && out.Size() + tail.Size() > limits.nMaxDiscs)) within = false;
    if (!within) tooLarge();
    if (within && !file.Stopped()) {
      out.x.insert(out.x.end(), tail.x.begin(), tail.x.end());
      out.y.insert(out.y.end(), tail.y.begin(), tail.y.end());
      out.r.insert(out.r.end(), tail.r.begin(), tail.r.end());
      out.skipped.nTooLong += tail.skipped.nTooLong;
      for (const long long n : tail.skipped.firstLines) out.skipped.Add(lineNumber + n);
      out.skipped.nCount += tail.skipped.nCount - static_cast<long long>(tail.skipped.firstLines.size());
    }
  }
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_ && file.IsRegular() && path == path_ && file.Device() == device_ && file.Inode() == inode_ &&
        file.Size() == size_ && file.ModifiedNs() == mtimeNs_ && list_->Size() <= limits.nMaxDiscs) {
      list = list_;
      return {};
    }
  }
  // Parsed without the lock: the parse asks `limits.shouldStop`, and whoever
  // answers may ask this cache again, on this thread or another.
  auto parsed = std::make_shared<DiscList>();
  if (Error e = ParseAll(file, path, *parsed, limits)) return e;
  list = parsed;
  if (!file.IsRegular()) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  device_ = file.Device();
  inode_ = file.Inode();
  size_ = file.Size();
  mtimeNs_ = file.ModifiedNs();
  list_ = std::move(parsed);
  return {};
}

}  // namespace halvex
