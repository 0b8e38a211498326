// Text file read line by line.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace halvex {

class CStdioFile {
 public:
  CStdioFile() = default;
  ~CStdioFile() { Close(); }
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  // Opens an existing file for reading. False when it is missing, unreadable
  // or a folder, with errno telling why.
  [[nodiscard]] bool Open(const std::string& path);

  // The next line without its end: a line ends at a line feed, and a carriage
  // return just before it is dropped with it. A last line without a line feed
  // is read. False only at the end of the file with nothing read. Lines may be
  // of any length.
  bool ReadString(std::string& line);

  // Hands every remaining line to `line(begin, end)`, as ReadString would
  // read them, without copying lines that lie whole in the read buffer.
  template <typename F>
  void ForEachLine(F&& line) {
    std::string joined;
    for (;;) {
      if (pos_ == end_ && !Fill()) break;
      const char* start = buffer_.data() + pos_;
      const char* stop = buffer_.data() + end_;
      while (start < stop) {
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
        if (!nl) break;
        if (joined.empty()) {
          const char* e = (nl > start && nl[-1] == '\r') ? nl - 1 : nl;
          line(start, e);
        } else {
          joined.append(start, nl);
          if (joined.back() == '\r') joined.pop_back();
          line(joined.data(), joined.data() + joined.size());
          joined.clear();
        }
        start = nl + 1;
      }
      joined.append(start, stop);
      pos_ = end_;
    }
    if (!joined.empty()) line(joined.data(), joined.data() + joined.size());
  }

  // Size and modification time (nanoseconds) of the open file.
  long long Size() const { return size_; }
  long long ModifiedNs() const { return mtimeNs_; }
  unsigned long long Device() const { return device_; }
  unsigned long long Inode() const { return inode_; }

  void Close();

 private:
  bool Fill();

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  long long size_ = 0;
  long long mtimeNs_ = 0;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

}  // namespace halvex
