#include "layout/discsource.h"

#include <cerrno>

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

}  // namespace halvex
