// The output settings record and its two-line file.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sha256.h"

namespace halvex {

// How a disc becomes pixels. Classic: its centre and diameter rounded to
// whole pixels, the ellipse inscribed in that square (what the tiles have
// always been). Centre: at its true position, a pixel covered when its
// centre lies in the circle. The settings file does not carry it: a run is
// told it, and its manifest records it.
enum class PixelRule : unsigned char { Classic, Centre };

struct OutputSettings {
  float fLayoutWidth = 0;   // extent along X, layout units
  float fLayoutHeight = 0;  // extent along Y, layout units
  float fRefPixels = 0;     // scale reference: a number of pixels...
  float fRefLength = 0;     // ...and the layout length they span
  float fOffsetX = 0;       // added to every disc's x before scaling
  float fOffsetY = 0;
  int nTileSize = 0;     // tile edge in pixels, without margins
  int nMargin = 0;       // margin in pixels around every tile and block
  int nBlockTilesX = 0;  // tiles per render block along X
  int nBlockTilesY = 0;
  double dPixelSize = 0;  // layout units per pixel (derived)
  double dScale = 0;      // pixels per layout unit (derived); 0 draws nothing
  PixelRule pixelRule = PixelRule::Classic;

  bool operator==(const OutputSettings&) const = default;
};

// "classic" or "centre", and back; false for another name.
const char* PixelRuleName(PixelRule rule);
bool PixelRuleNamed(std::string_view name, PixelRule& rule);

// Line 1, scanned as sscanf(line, "%f %f %f %f %f %f") into the first six
// fields: the scan stops at the first value that does not match, and that
// field and the ones after it keep their values. Returns sscanf's count.
int ParseSettingsLine1(const char* line, OutputSettings& s);
// Line 2, as sscanf(line, "%d %d %d %d") into the four int fields.
int ParseSettingsLine2(const char* line, OutputSettings& s);
// dPixelSize = fRefLength / fRefPixels in float, widened; dScale = 1 / dPixelSize.
void DeriveScale(OutputSettings& s);

// The two lines of a settings file as they were read, without their ends;
// how many numbers each gave (sscanf's count; -1 for a missing line); the
// first integer of line 2 that lies beyond a 32-bit int (sscanf wraps it),
// as the user wrote it; and the whole file's size and SHA-256.
struct SettingsText {
  std::string sLine1, sLine2;
  int nLine1Items = -1, nLine2Items = -1;
  std::string sOutOfRangeField, sOutOfRangeText;
  long long nBytes = 0;
  Sha256Digest sha256{};
};

// A settings file is two short lines: one larger than this is not one.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// Loads the file into the record. A line ends at a line feed, a carriage
// return and line feed, or a carriage return alone; lines after the second
// are not parsed (the whole file is read once, for its digest, so a pipe
// serves as well as a file); a missing line leaves its fields as they were.
// SettingsUnreadable when the file cannot be opened or read, or holds more
// than kMaxSettingsBytes (EFBIG); the record is then untouched. `text`, when
// given, receives the two lines and the file's digest.
[[nodiscard]] Error LoadOutputSettings(const std::string& path, OutputSettings& s, SettingsText* text = nullptr);

}  // namespace halvex
