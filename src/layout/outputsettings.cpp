/*
 * Reads a two-line settings text into an OutputSettings record and derives the scale from it.
 * LoadOutputSettings takes the whole file into memory, hashes it, then cuts off two lines and
 * hands each to its parser. The parsers overwrite just the fields they matched, so values already
 * in the record act as defaults. DeriveScale runs last because it needs the merged values.
 */
#include "layout/outputsettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <vector>

#include "layout/scan.h"
#include "platform/fileio.h"

namespace halvex {

const char* PixelRuleName(PixelRule rule) { return rule == PixelRule::Centre ? "centre" : "classic"; }

bool PixelRuleNamed(std::string_view name, PixelRule& rule) {
  if (name == "classic") {
    rule = PixelRule::Classic;
  } else if (name == "centre") {
    rule = PixelRule::Centre;
  } else {
    return false;
  }
  return true;
}

int ParseSettingsLine1(const char* line, OutputSettings& s) {
  // Seeding the array with the current fields lets the copy back be unconditional: "100 200 x"
  // returns 2 and leaves the last four as they were.
  float v[6] = {s.fLayoutWidth, s.fLayoutHeight, s.fRefPixels,
                s.fRefLength,   s.fOffsetX,      s.fOffsetY};
  const int n = ScanFloat6(line, v);
  s.fLayoutWidth = v[0];
  s.fLayoutHeight = v[1];
  s.fRefPixels = v[2];
  s.fRefLength = v[3];
  s.fOffsetX = v[4];
  s.fOffsetY = v[5];
  return n;
}

int ParseSettingsLine2(const char* line, OutputSettings& s) {
  int v[4] = {s.nTileSize, s.nMargin, s.nBlockTilesX, s.nBlockTilesY};
  const int n = ScanInt4(line, v);
  s.nTileSize = v[0];
  s.nMargin = v[1];
  s.nBlockTilesX = v[2];
  s.nBlockTilesY = v[3];
  return n;
}

void DeriveScale(OutputSettings& s) {
  // Dividing in float before widening affects the result: 1 / 10 gives about 0.1000000015, not the
  // double 0.1.
  const float quotient = s.fRefLength / s.fRefPixels;
  s.dPixelSize = static_cast<double>(quotient);
  s.dScale = 1.0 / s.dPixelSize;
}

namespace {

// The integers sscanf's "%d %d %d %d" matched, as written: white space, an
// optional sign, digits. The first one beyond a 32-bit int is noted.
void FindOutOfRange(const std::string& line, int matched, SettingsText& text) {
  static const char* const kFields[4] = {"nTileSize", "nMargin", "nBlockTilesX", "nBlockTilesY"};
  const char* p = line.c_str();
  // A count of 0 or -1 skips the loop.
  for (int i = 0; i < matched; ++i) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    const std::string token(start, p);
    errno = 0;
    const long long v = std::strtoll(token.c_str(), nullptr, 10);
    // ERANGE catches what overflows long long; the comparisons catch the rest, such as 2147483648.
    if (errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      text.sOutOfRangeField = kFields[i];
      text.sOutOfRangeText = token;
      return;
    }
  }
}

}  // namespace

Error LoadOutputSettings(const std::string& path, OutputSettings& s, SettingsText* text) {
  std::vector<std::uint8_t> bytes;
  if (Error e = ReadWholeFile(path, ErrorCode::SettingsUnreadable, bytes, kMaxSettingsBytes)) return e;
  SettingsText read;
  read.nBytes = static_cast<long long>(bytes.size());
  // Hashing comes before parsing, so a failure here also leaves the record untouched.
  if (!Sha256(bytes.data(), bytes.size(), read.sha256)) return SystemError(ErrorCode::DigestFailed, path, 0);
  const char* p = reinterpret_cast<const char*>(bytes.data());
  const char* const end = p + bytes.size();
  // The next line into `line`; false at the end of the text.
  auto next = [&](std::string& line) {
    // An empty line still counts as a line; only exhausted text returns false.
    if (p == end) return false;
    const char* e = p;
    while (e < end && *e != '\n' && *e != '\r') ++e;
    line.assign(p, e);
    // Steps over the terminator, and over a line feed only after a carriage return, so "\n\n"
    // still holds an empty line.
    if (e < end && *e++ == '\r' && e < end && *e == '\n') ++e;
    p = e;
    return true;
  };
  if (next(read.sLine1)) read.nLine1Items = ParseSettingsLine1(read.sLine1.c_str(), s);
  if (next(read.sLine2)) {
    read.nLine2Items = ParseSettingsLine2(read.sLine2.c_str(), s);
    FindOutOfRange(read.sLine2, read.nLine2Items, read);
  }
  if (text) *text = std::move(read);
  DeriveScale(s);
  return {};
}

}  // namespace halvex
