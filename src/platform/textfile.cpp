/*
 * Lines are cut out of one read buffer over a file descriptor, where pos_ to end_ marks the bytes
 * not yet handed out. Open and OpenShared both finish in StartReading, which resets the reading
 * state and makes the buffer. Fill then replaces the buffer's contents whenever a reader has used
 * them up, and feeds the digest, the byte count and the stop question on the way. offset_ picks
 * the kind of reading: negative reads on from the descriptor's own position, otherwise pread is
 * used and that position is left alone.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace halvex {

bool CStdioFile::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // The reason is saved first because close may overwrite errno; for a folder fstat succeeded,
    // so errno has to be supplied here.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  size_ = static_cast<long long>(st.st_size);
  mtimeNs_ = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  device_ = static_cast<unsigned long long>(st.st_dev);
  inode_ = static_cast<unsigned long long>(st.st_ino);
  regular_ = S_ISREG(st.st_mode);
  isDevice_ = (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && ::isatty(fd) != 1;
  StartReading();
  return true;
}

// Needs size_ and regular_ set already, since MakeBuffer sizes by them. offset_ and rangeEnd_ are
// left as Close set them.
void CStdioFile::StartReading() {
  pendingLineFeed_ = lastTooLong_ = stopped_ = false;
  bytesRead_ = 0;
  readErrno_ = 0;
  askStop_ = nullptr;
  digest_ = nullptr;
  MakeBuffer();
  pos_ = end_ = 0;
  eof_ = false;
}

void CStdioFile::MakeBuffer() {
  // A regular file smaller than a read takes no more than its size (and a
  // byte to see its end).
  bufferSize_ = bufferBytes_;
  if (regular_ && size_ >= 0 && static_cast<unsigned long long>(size_) < bufferSize_) {
    bufferSize_ = std::max<std::size_t>(static_cast<std::size_t>(size_) + 1, 64);
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
}

// Overwrites the buffer, so callers come here only once pos_ has reached end_. After an end or a
// failure eof_ keeps it returning false until ReadRange or StartReading clears it.
bool CStdioFile::Fill() {
  if (eof_ || fd_ < 0) return false;
  for (;;) {
    std::size_t want = bufferSize_;
    // With rangeEnd_ 1000 and offset_ 900 at most 100 bytes are asked for; at 1000 nothing is,
    // which counts as the end.
    if (rangeEnd_ >= 0) want = static_cast<std::size_t>(std::max(0LL, std::min<long long>(rangeEnd_ - offset_, static_cast<long long>(want))));
    const ssize_t n = want == 0 ? 0 : offset_ >= 0 ? ::pread(fd_, buffer_.get(), want, offset_) : ::read(fd_, buffer_.get(), want);
    if (n > 0) {
      if (offset_ >= 0) offset_ += n;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      if (digest_) digest_->Update(buffer_.get(), end_);
      bytesRead_ += n;
      // With askEvery_ 100 and reads of 64 bytes, the question comes at 128 and next at 228 or
      // later.
      if (askStop_ && bytesRead_ >= nextAsk_) {
        nextAsk_ = bytesRead_ + askEvery_;
        if (askStop_()) stopped_ = true;
      }
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErrno_ = errno;
    eof_ = true;
    return false;
  }
}

bool CStdioFile::ReadString(std::string& line) {
  line.clear();
  lastTooLong_ = false;
  bool readAny = false;
  for (;;) {
    if (pos_ == end_ && !Fill()) break;
    const char* start = buffer_.get() + pos_;
    const char* stop = buffer_.get() + end_;
    const char* p = SkipPendingLineFeed(start, stop);
    pos_ += static_cast<std::size_t>(p - start);
    // The buffer held only the line feed of a pair split across two reads; readAny stays false, so
    // no extra empty line appears at the end of the file.
    if (p == stop) continue;
    readAny = true;
    const char* e = LineEnd(p, stop);
    const char* piece = e ? e : stop;
    // Swapping frees the memory, which clear would keep. The scan still runs on to the line's end,
    // so the next call starts at the next line.
    if (!lastTooLong_ && line.size() + static_cast<std::size_t>(piece - p) > maxLine_) {
      lastTooLong_ = true;
      std::string().swap(line);
    }
    if (!lastTooLong_) line.append(p, piece);
    if (e) {
      pos_ = static_cast<std::size_t>(AfterLineEnd(e, stop) - buffer_.get());
      return true;
    }
    pos_ = end_;
  }
  return readAny;
}

void CStdioFile::ReadRange(long long begin, long long end) {
  offset_ = begin;
  rangeEnd_ = end;
  pos_ = end_ = 0;
  eof_ = pendingLineFeed_ = false;
}

// A duplicated descriptor shares its file position with the original, hence offset_ is set to 0
// after StartReading so that reads go by offset.
bool CStdioFile::OpenShared(const CStdioFile& other) {
  Close();
  if (other.fd_ < 0) return false;
  const int fd = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  fd_ = fd;
  size_ = other.size_;
  mtimeNs_ = other.mtimeNs_;
  device_ = other.device_;
  inode_ = other.inode_;
  regular_ = other.regular_;
  isDevice_ = other.isDevice_;
  StartReading();
  offset_ = 0;
  rangeEnd_ = -1;
  return true;
}

// Only a line feed counts: one at byte 120 gives 121. A read failure gives -1, as the end of the
// file does.
long long CStdioFile::NextLineStart(long long from, long long within) const {
  std::vector<char> chunk(std::min<std::size_t>(bufferBytes_, std::size_t{1} << 16));
  for (long long at = from; at < from + within;) {
    const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    if (const void* lf = std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n))) {
      return at + (static_cast<const char*>(lf) - chunk.data()) + 1;
    }
    at += n;
  }
  return -1;
}

void CStdioFile::SkipRest() {
  pos_ = end_;
  while (!stopped_ && Fill()) pos_ = end_;
}

void CStdioFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  offset_ = rangeEnd_ = -1;
  buffer_.reset();
  bufferSize_ = 0;
  pos_ = end_ = 0;
}

}  // namespace halvex
