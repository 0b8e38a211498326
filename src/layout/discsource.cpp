#include "layout/discsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "layout/csvsource.h"
#include "platform/textfile.h"

namespace halvex {

Error TextDiscSource::ReadAll(std::shared_ptr<const DiscList>& list, const ParseLimits& limits) {
  if (cache_) return cache_->Get(path_, list, limits);
  auto own = std::make_shared<DiscList>();
  const Error e = ReadDiscList(path_, *own, limits);
  list = std::move(own);
  return e;
}

Error TextDiscSource::ForEachDisc(ListTally& tally, const std::function<bool(float, float, float)>& visit) const {
  CStdioFile file;
  if (!file.Open(path_)) return SystemError(ErrorCode::CircleListUnreadable, path_, errno);
  std::string line;
  long long lineNumber = 0;
  while (file.ReadString(line)) {
    ++lineNumber;
    float x = 0, y = 0, r = 0;
    if (!ParseCircleLine(line.c_str(), x, y, r)) {
      tally.skipped.Add(lineNumber);
      if (file.LastLineTooLong()) ++tally.skipped.nTooLong;
      continue;
    }
    ++tally.nDiscs;
    if (!visit(x, y, r)) break;
  }
  if (file.ReadErrno()) return SystemError(ErrorCode::CircleListUnreadable, path_, file.ReadErrno());
  return {};
}

long long EstimateDiscs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::vector<char> head;
  long long lines = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    head.resize(static_cast<std::size_t>(std::min<off_t>(st.st_size, off_t{1} << 20)));
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    lines = std::count(head.begin(), head.end(), '\n') + 1;
  }
  ::close(fd);
  if (head.empty()) return 0;
  return static_cast<long long>(static_cast<double>(st.st_size) * static_cast<double>(lines) /
                                static_cast<double>(head.size()));
}

const char* InputFormatName(InputFormat format) {
  switch (format) {
    case InputFormat::Text: return "text";
    case InputFormat::Csv: return "csv";
    case InputFormat::Auto: break;
  }
  return "auto";
}

bool InputFormatNamed(std::string_view name, InputFormat& format) {
  for (const InputFormat f : {InputFormat::Auto, InputFormat::Text, InputFormat::Csv}) {
    if (name == InputFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

InputFormat InputFormatOf(const std::string& path, const InputOptions& options) {
  if (options.format != InputFormat::Auto) return options.format;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return InputFormat::Text;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "csv" ? InputFormat::Csv : InputFormat::Text;
}

std::unique_ptr<DiscSource> OpenDiscSource(const std::string& path, const InputOptions& options,
                                           DiscListCache* cache) {
  if (InputFormatOf(path, options) == InputFormat::Csv) {
    return std::make_unique<CsvDiscSource>(path, options.dLayoutUnitUm, options.dUnitUm);
  }
  return std::make_unique<TextDiscSource>(path, cache);
}

}  // namespace halvex
