// printf into a std::string, with the compiler checking every call's format
// against its arguments as it does printf's.
#pragma once

#include <string>

namespace halvex {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to `out`.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The time left at the pace so far, as "m:ss", for work that has taken
// `elapsed` seconds to do the share `done` (0 to 1); "--:--" before any.
std::string TimeLeftText(double elapsed, double done);

}  // namespace halvex
