// The sentences of the errors: the core reports an Error (a code and the
// values it names) and makes no sentence of it; the front ends ask here,
// the command line and the manifest in English, the desktop in Chinese.
#pragma once

#include <string>

#include "platform/error.h"

namespace halvex {

enum class Language { English, Chinese };

std::string EnglishText(const Error& error);
std::string ChineseText(const Error& error);

// Where a run is, as the desktop's caption shows it: the plan's tiles across
// and down, the render block (bx of blocksX, by of blocksY) and the tile row
// ty of the block's blockTilesY.
struct RunPosition {
  long long tilesX = 0, tilesY = 0;
  long long bx = 0, blocksX = 0, by = 0, blocksY = 0, ty = 0, blockTilesY = 0;
};
// "X分块6 Y分块4 -- 1 of 2 , 1 of 2 ,1 of 3  ": the desktop's own caption.
std::string RunProgressCaption(const RunPosition& at);

// The sentence for an error in `language`; empty for ErrorCode::None.
inline std::string ErrorText(const Error& error, Language language) {
  return language == Language::Chinese ? ChineseText(error) : EnglishText(error);
}

}  // namespace halvex
