#include "layout/disclist.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

#include "layout/scan.h"
#include "platform/textfile.h"
#include "platform/workers.h"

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
  if (ScanFloat3(begin, end, x, y, r) != 3 || !IsDisc(x, y, r)) {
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

void Reserve(DiscList& list, std::size_t discs) {
  list.x.reserve(discs);
  list.y.reserve(discs);
  list.r.reserve(discs);
}

// The discs and skipped lines of `tail`, whose lines follow line `lines` of
// `out`, after those of `out`.
void Append(DiscList& out, const DiscList& tail, long long lines) {
  out.x.insert(out.x.end(), tail.x.begin(), tail.x.end());
  out.y.insert(out.y.end(), tail.y.begin(), tail.y.end());
  out.r.insert(out.r.end(), tail.r.begin(), tail.r.end());
  out.skipped.nTooLong += tail.skipped.nTooLong;
  for (const long long n : tail.skipped.firstLines) out.skipped.Add(lines + n);
  out.skipped.nCount += tail.skipped.nCount - static_cast<long long>(tail.skipped.firstLines.size());
}

// The first part's share of a file parsed on two threads: it also digests
// the whole file, about a third of the parse's cost.
constexpr long long kCallerPercent = 42;

Error ParseAll(CStdioFile& file, const std::string& path, DiscList& out, const ParseLimits& limits) {
  out = DiscList{};
  Sha256Stream digest;
  file.HashInto(&digest);
  long long lineNumber = 0;
  bool within = true;
  bool stopAsked = false;  // the caller's shouldStop said so

  // A large regular file on two threads: the first parses the lines before
  // a line start near the middle and then digests the rest; the second
  // parses the rest into a list of its own, numbering its lines from 1, and
  // its discs and skipped lines follow the first's. The discs of both count
  // against the one limit; the caller asks whether to stop meanwhile.
  long long split = -1;
  CStdioFile rest;
  if (limits.nThreads > 1 && file.IsRegular() && file.Size() >= limits.nSplitBytes) {
    split = file.NextLineStart(file.Size() * kCallerPercent / 100, static_cast<long long>(CStdioFile::kMaxLineBytes) + 1);
    if (split >= file.Size() || !rest.OpenShared(file)) split = -1;
  }
  Error failed;
  if (split < 0) {
    failed = RunWorkers(1, [&](int, WorkerGroup&) {
      // A first guess at the count from the size (about 25 bytes a line)
      // saves most of the regrowth.
      Reserve(out, std::min<std::size_t>(static_cast<std::size_t>(file.Size() / 24 + 16), limits.nMaxDiscs));
      // Every 64 MiB read the caller may stop the parse.
      if (limits.shouldStop) file.AskToStop(limits.shouldStop, 64LL << 20);
      within = ParseLines(file, out, lineNumber, limits.nMaxDiscs, [](std::size_t) { return false; });
      stopAsked = within && file.Stopped();
    });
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
    long long tailLines = 0;
    bool partWithin[2] = {true, true};
    file.ReadRange(0, split);
    rest.ReadRange(split, -1);
    const auto stopped = [&stop] { return stop.load(); };
    file.AskToStop(stopped, 1LL << 20);
    rest.AskToStop(stopped, 1LL << 20);
    failed = RunWorkers(
        2,
        [&](int k, WorkerGroup&) {
          if (k == 0) {
            Reserve(out, std::min<std::size_t>(static_cast<std::size_t>(split / 24 + 16), limits.nMaxDiscs));
            partWithin[0] = ParseLines(file, out, lineNumber, limits.nMaxDiscs, tooMany(0));
            if (partWithin[0] && !file.Stopped()) {
              file.ReadRange(split, -1);
              file.SkipRest();
            }
          } else {
            Reserve(tail, std::min<std::size_t>(static_cast<std::size_t>((file.Size() - split) / 24 + 16),
                                                limits.nMaxDiscs));
            partWithin[1] = ParseLines(rest, tail, tailLines, limits.nMaxDiscs, tooMany(1));
          }
          // A part over the limit ends the other too.
          if (!partWithin[k]) stop = true;
        },
        [&](WorkerGroup& group) {
          if (group.StopRequested()) stop = true;
          if (!stop && limits.shouldStop && limits.shouldStop()) {
            stopAsked = true;
            stop = true;
          }
        },
        std::chrono::milliseconds(20));
    within = partWithin[0] && partWithin[1] && out.Size() + tail.Size() <= limits.nMaxDiscs;
    if (!failed && within && !stopAsked) Append(out, tail, lineNumber);
  }
  // A read that failed ended the text early: the list is not what the file holds.
  const int readError = file.ReadErrno() ? file.ReadErrno() : rest.ReadErrno();
  if (!failed && readError) failed = SystemError(ErrorCode::CircleListUnreadable, path, readError);
  if (failed) {
    out = DiscList{};
    if (failed.sPath.empty()) failed.sPath = path;
    return failed;
  }
  if (!within) {
    out = DiscList{};
    return Error::CircleListTooLarge(path, static_cast<long long>(limits.nMaxDiscs), 0);
  }
  if (stopAsked) {
    out = DiscList{};
    return SystemError(ErrorCode::CircleListStopped, path, 0);
  }
  out.nBytes = file.BytesRead();
  if (!digest.Finish(out.sha256)) {
    out = DiscList{};
    return SystemError(ErrorCode::DigestFailed, path, 0);
  }
  return {};
}

// ParseAll, with what runs out of memory on the way told as an error.
Error Parse(CStdioFile& file, const std::string& path, DiscList& out, const ParseLimits& limits) {
  try {
    return ParseAll(file, path, out, limits);
  } catch (...) {
    out = DiscList{};
    Error e = ErrorOfCurrentException();
    e.sPath = path;
    return e;
  }
}

}  // namespace

Error ReadDiscList(const std::string& path, DiscList& out, const ParseLimits& limits) {
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  if (file.IsDevice()) return SystemError(ErrorCode::InputIsDevice, path, 0);
  return Parse(file, path, out, limits);
}

Error DiscListCache::Get(const std::string& path, std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  list.reset();
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  if (file.IsDevice()) return SystemError(ErrorCode::InputIsDevice, path, 0);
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
  if (Error e = Parse(file, path, *parsed, limits)) return e;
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
