// What the texts of both languages share: numbers as the messages show them.
#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "platform/textformat.h"

namespace halvex::messages {

inline const char* Axis(long long axis) { return axis == 0 ? "X" : "Y"; }

inline double MiB(long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

// A byte count needed, in the unit that reads best and rounded up at the
// digit shown, so that it never reads as equal to a bound it exceeds: "701
// MiB", "160.5 GiB"; the largest count stands for any count beyond it.
inline std::string Bytes(long long bytes) {
  if (bytes == std::numeric_limits<long long>::max()) return "more than 8 EiB";
  const double mib = MiB(bytes);
  if (mib < 100 * 1024) return Format("%.0f MiB", std::ceil(mib));
  if (mib < 100 * 1024 * 1024) return Format("%.1f GiB", std::ceil(mib / 1024 * 10) / 10);
  return Format("%.1f TiB", std::ceil(mib / (1024 * 1024) * 10) / 10);
}

// A whole count with thousands separated ("3,052,631,578"), or as a power of
// ten beyond what a double counts exactly.
inline std::string Count(double n) {
  if (!(n < 1e15)) return Format("%.3g", n);
  std::string digits = Format("%.0f", n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace halvex::messages
