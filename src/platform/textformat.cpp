/*
 * Text is formatted by measuring it first and then printing straight into the string's own
 * storage.
 */
#include "platform/textformat.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>

namespace halvex {

namespace {

// A format parameter of its own (printf's checks stay with the callers).
__attribute__((format(printf, 2, 0))) void AppendV(std::string& out, const char* format, std::va_list args) {
  // The measuring call uses up args, so the printing call needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  if (n > 0) {
    const std::size_t at = out.size();
    // The extra byte takes vsnprintf's terminating zero and is trimmed off afterwards.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

}  // namespace

std::string Format(const char* format, ...) {
  std::string out;
  std::va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
  return out;
}

void AppendFormat(std::string& out, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
}

std::string TimeLeftText(double elapsed, double done) {
  // Written this way round, the test also catches NaN.
  if (!(done > 0)) return "--:--";
  // 30 seconds for a share of 0.25 leaves 30 * 0.75 / 0.25 = 90, shown as "1:30".
  const long left = static_cast<long>(elapsed * (1 - std::min(done, 1.0)) / done + 0.5);
  return Format("%ld:%02ld", left / 60, left % 60);
}

}  // namespace halvex
