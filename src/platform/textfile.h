// Text file read line by line.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace halvex {

// A text file read line by line. A line ends at a line feed, a carriage
// return and line feed, or a carriage return alone (files from old Macs
// would otherwise be one line); the end is not part of the line. A last line
// without an end is read. A line longer than the limit (kMaxLineBytes unless
// set) is not handed out: its text is dropped as it is read, so memory stays
// bounded whatever the input (/dev/zero has no line end at all), and the
// caller is told.
class CStdioFile {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;

  // `bufferBytes` is how much one read takes (tests make it small, so that
  // lines cross reads).
  explicit CStdioFile(std::size_t bufferBytes = kBufferBytes) : bufferBytes_(bufferBytes ? bufferBytes : 1) {}
  ~CStdioFile() { Close(); }
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  // Opens an existing file for reading. False when it is missing, unreadable
  // or a folder, with errno telling why.
  [[nodiscard]] bool Open(const std::string& path);

  // The next line. False only at the end of the file with nothing read. A
  // line that was too long comes back empty with LastLineTooLong() set.
  bool ReadString(std::string& line);
  bool LastLineTooLong() const { return lastTooLong_; }
  void SetMaxLineBytes(std::size_t limit) { maxLine_ = limit; }

  // Hands every remaining line to `line(begin, end)`, without copying lines
  // that lie whole in the read buffer, and calls `tooLong()` in place of a
  // line over the limit.
  template <typename F, typename G>
  void ForEachLine(F&& line, G&& tooLong) {
    std::string joined;
    bool open = false;      // a line has begun and not ended
    bool overlong = false;  // and it is past the limit: its text is dropped
    auto extend = [&](const char* begin, const char* end) {
      if (overlong) return;
      if (joined.size() + static_cast<std::size_t>(end - begin) > maxLine_) {
        overlong = true;
        std::string().swap(joined);
        return;
      }
      joined.append(begin, end);
    };
    for (;;) {
      if (pos_ == end_ && !Fill()) break;
      if (stopped_) return;
      const char* p = buffer_.get() + pos_;
      const char* stop = buffer_.get() + end_;
      p = SkipPendingLineFeed(p, stop);
      while (p < stop && !stopped_) {
        const char* e = LineEnd(p, stop);
        if (!e) break;
        if (!open && static_cast<std::size_t>(e - p) <= maxLine_) {
          line(p, e);
        } else {
          extend(p, e);
          if (overlong) {
            tooLong();
          } else {
            line(joined.data(), joined.data() + joined.size());
          }
          joined.clear();
          open = overlong = false;
        }
        p = AfterLineEnd(e, stop);
      }
      if (stopped_) return;
      if (p < stop) {
        extend(p, stop);
        open = true;
      }
      pos_ = end_;
    }
    if (open) {
      if (overlong) {
        tooLong();
      } else {
        line(joined.data(), joined.data() + joined.size());
      }
    }
  }

  // Reads from here on only the bytes [begin, end) of a regular file (end -1:
  // to its end), by offset, so that other readers of the same descriptor are
  // not disturbed; `begin` should start a line.
  void ReadRange(long long begin, long long end);
  // Opens the file `other` has open, for reading a range of it alongside.
  [[nodiscard]] bool OpenShared(const CStdioFile& other);
  // Where the line after `from` starts (past the next line feed at or after
  // `from`), looking no further than `within` bytes; -1 when none is there.
  long long NextLineStart(long long from, long long within) const;
  // Reads what is left of the range without handing out lines: for the
  // digest and the byte count.
  void SkipRest();

  // Ends ForEachLine after the line being handed out.
  void StopReading() { stopped_ = true; }
  // Asks `stop` each time another `every` bytes have been read (whether or
  // not a line has ended: a line may never end); true ends ForEachLine.
  void AskToStop(std::function<bool()> stop, long long every) {
    askStop_ = std::move(stop);
    askEvery_ = every;
    nextAsk_ = bytesRead_ + every;
  }
  bool Stopped() const { return stopped_; }

  // Feeds every byte read from here on to `digest` (not owned).
  void HashInto(Sha256Stream* digest) { digest_ = digest; }
  // Bytes read from the file so far.
  long long BytesRead() const { return bytesRead_; }
  // The system's reason when a read failed (which ends the text as the end
  // of the file would: the caller must look), or 0.
  int ReadErrno() const { return readErrno_; }

  // Size and modification time (nanoseconds) of the open file, and whether
  // it is a regular file (not a pipe or a device, which read only once).
  long long Size() const { return size_; }
  long long ModifiedNs() const { return mtimeNs_; }
  unsigned long long Device() const { return device_; }
  unsigned long long Inode() const { return inode_; }
  bool IsRegular() const { return regular_; }
  // A character or block device other than a terminal (/dev/zero, a disk):
  // no text, and perhaps no end.
  bool IsDevice() const { return isDevice_; }

  void Close();

 private:
  // The state of a file just opened, read from its start.
  void StartReading();
  bool Fill();
  // The first line end in [p, stop), or nullptr.
  static const char* LineEnd(const char* p, const char* stop) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    const char* limit = lf ? lf : stop;
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(limit - p)));
    return cr ? cr : lf;
  }
  // Past the line end at e; a carriage return that ends the buffer may have
  // its line feed in the next one.
  const char* AfterLineEnd(const char* e, const char* stop) {
    if (*e == '\r') {
      if (e + 1 == stop) {
        pendingLineFeed_ = true;
        return stop;
      }
      if (e[1] == '\n') return e + 2;
    }
    return e + 1;
  }
  const char* SkipPendingLineFeed(const char* p, const char* stop) {
    if (pendingLineFeed_ && p < stop) {
      pendingLineFeed_ = false;
      if (*p == '\n') ++p;
    }
    return p;
  }

  int fd_ = -1;
  long long offset_ = -1;    // where the next read starts, when reading by offset
  long long rangeEnd_ = -1;  // where such reading stops; -1: at the end of the file
  std::size_t bufferBytes_;
  // Not cleared when made: only what a read put there is looked at.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferSize_ = 0;
  void MakeBuffer();
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  int readErrno_ = 0;
  bool pendingLineFeed_ = false;
  bool lastTooLong_ = false;
  bool regular_ = false;
  bool isDevice_ = false;
  bool stopped_ = false;
  std::size_t maxLine_ = kMaxLineBytes;
  long long bytesRead_ = 0;
  std::function<bool()> askStop_;
  long long askEvery_ = 0, nextAsk_ = 0;
  Sha256Stream* digest_ = nullptr;
  long long size_ = 0;
  long long mtimeNs_ = 0;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

}  // namespace halvex
