// The circle-line scanner against the C library's sscanf: any difference in
// the count or in a value's bits is a failure, not only a crash.
#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "layout/scan.h"

namespace {

bool Same(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y || (a != a && b != b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = reinterpret_cast<const char*>(data);
  const std::string copy(text, size);  // sscanf stops at a NUL; so does the scanner
  float x1 = 1, y1 = 2, r1 = 3, x2 = 1, y2 = 2, r2 = 3;
  const int mine = halvex::ScanFloat3(text, text + size, x1, y1, r1);
  const locale_t old = uselocale(c);
  const int theirs = std::sscanf(copy.c_str(), "%f %f %f", &x2, &y2, &r2);
  uselocale(old);
  if (mine != theirs || !Same(x1, x2) || !Same(y1, y2) || !Same(r1, r2)) {
    std::fprintf(stderr, "scan differs on \"%s\": %d (%a %a %a) against sscanf %d (%a %a %a)\n", copy.c_str(), mine,
                 static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(r1), theirs,
                 static_cast<double>(x2), static_cast<double>(y2), static_cast<double>(r2));
    __builtin_trap();
  }
  return 0;
}
