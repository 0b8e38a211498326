// Number scanning with exactly the results of the C library's sscanf in the
// "C" locale.
#pragma once

namespace halvex {

// sscanf(text, "%f %f %f") into x, y, r; returns its count (-1 for an empty or
// all-blank text). Unmatched outputs keep their values.
int ScanFloat3(const char* text, float& x, float& y, float& r);
// The same on the text [begin, end) (a NUL inside ends it, as in sscanf).
int ScanFloat3(const char* begin, const char* end, float& x, float& y, float& r);
// sscanf(text, "%f %f %f %f %f %f").
int ScanFloat6(const char* text, float* out6);
// sscanf(text, "%d %d %d %d").
int ScanInt4(const char* text, int* out4);

}  // namespace halvex
