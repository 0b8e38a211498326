#include "layout/outputsettings.h"

#include <cerrno>

#include "layout/scan.h"
#include "platform/textfile.h"

namespace halvex {

int ParseSettingsLine1(const char* line, OutputSettings& s) {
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
  const float quotient = s.fRefLength / s.fRefPixels;
  s.dPixelSize = static_cast<double>(quotient);
  s.dScale = 1.0 / s.dPixelSize;
}

Error LoadOutputSettings(const std::string& path, OutputSettings& s, SettingsText* text) {
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::SettingsUnreadable, path, errno);
  SettingsText read;
  if (file.ReadString(read.sLine1)) ParseSettingsLine1(read.sLine1.c_str(), s);
  if (file.ReadString(read.sLine2)) ParseSettingsLine2(read.sLine2.c_str(), s);
  if (text) *text = std::move(read);
  DeriveScale(s);
  file.Close();
  return {};
}

}  // namespace halvex
