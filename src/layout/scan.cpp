#include "layout/scan.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clocale.h"

namespace halvex {

namespace {

// sscanf's white space in the "C" locale.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One number of the plain decimal form: an optional '-', then a digit, or a
// point and a digit; fast_float reads it and must stop at white space or the
// end of the text. Anything else (a '+', hex, inf, nan, an exponent without
// digits, a letter straight after the number), and zero, subnormal or
// infinite results, are left to the C library. For this form fast_float and
// the C library both round correctly to the nearest float.
inline bool PlainFloat(const char*& p, const char* end, float& out) {
  while (p < end && IsSpace(*p)) ++p;
  auto at = [end](const char* c) { return c < end ? *c : '\0'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* first = at(p) == '-' ? p + 1 : p;
  if (!(digit(at(first)) || (at(first) == '.' && digit(at(first + 1))))) return false;
  float v = 0;
  const auto result = fast_float::from_chars(p, end, v);
  if (result.ec != std::errc()) return false;
  const char next = at(result.ptr);
  if (next != '\0' && !IsSpace(next)) return false;
  if (!std::isnormal(v)) return false;
  out = v;
  p = result.ptr;
  return true;
}

}  // namespace

int ScanFloat3(const char* begin, const char* end, float& x, float& y, float& r) {
  const char* p = begin;
  float a, b, c;
  if (PlainFloat(p, end, a) && PlainFloat(p, end, b) && PlainFloat(p, end, c)) {
    x = a;
    y = b;
    r = c;
    return 3;
  }
  // The rare forms: the C library on a terminated copy.
  thread_local std::string copy;
  copy.assign(begin, end);
  CLocaleScope locale;
  return std::sscanf(copy.c_str(), "%f %f %f", &x, &y, &r);
}

int ScanFloat3(const char* text, float& x, float& y, float& r) {
  return ScanFloat3(text, text + std::strlen(text), x, y, r);
}

int ScanFloat6(const char* text, float* v) {
  CLocaleScope c;
  return std::sscanf(text, "%f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
}

int ScanInt4(const char* text, int* v) {
  CLocaleScope c;
  return std::sscanf(text, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
}

}  // namespace halvex
