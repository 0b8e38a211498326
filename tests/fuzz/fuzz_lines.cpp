// The line reader against a plain splitter: LF, CR LF and a lone CR end a
// line; a last line without an end counts; over-long lines are reported, not
// handed out. ReadString and ForEachLine must agree with it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/textfile.h"

namespace {

struct Line {
  bool tooLong;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::vector<Line> Split(const std::string& s, std::size_t limit) {
  std::vector<Line> lines;
  std::string cur;
  bool open = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') {
      lines.push_back({cur.size() > limit, cur.size() > limit ? std::string() : cur});
      cur.clear();
      open = false;
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    cur += c;
    open = true;
  }
  if (open) lines.push_back({cur.size() > limit, cur.size() > limit ? std::string() : cur});
  return lines;
}

}  // namespace

// A small limit and small reads, so that inputs of a few bytes have
// over-long lines and line ends across reads. The first byte sets the read
// size (1 to 16 bytes).
constexpr std::size_t kLimit = 24;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t readBytes = 1 + data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int fd = memfd_create("lines", 0);
  if (fd < 0) return 0;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::vector<Line> expected = Split(text, kLimit);

  std::vector<Line> each;
  halvex::CStdioFile a(readBytes);
  if (a.Open(path)) {
    a.SetMaxLineBytes(kLimit);
    a.ForEachLine([&](const char* b, const char* e) { each.push_back({false, std::string(b, e)}); },
                  [&] { each.push_back({true, {}}); });
  }
  std::vector<Line> read;
  halvex::CStdioFile b(readBytes);
  if (b.Open(path)) {
    b.SetMaxLineBytes(kLimit);
    std::string line;
    while (b.ReadString(line)) read.push_back({b.LastLineTooLong(), line});
  }
  close(fd);
  if (each != expected || read != expected) {
    std::fprintf(stderr, "lines differ: %zu by ForEachLine, %zu by ReadString, %zu expected\n", each.size(),
                 read.size(), expected.size());
    __builtin_trap();
  }
  return 0;
}
