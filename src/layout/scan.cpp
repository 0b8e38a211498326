#include "layout/scan.h"

#include <cstdio>

#include "platform/clocale.h"

namespace halvex {

int ScanFloat3(const char* text, float& x, float& y, float& r) {
  CLocaleScope c;
  return std::sscanf(text, "%f %f %f", &x, &y, &r);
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
