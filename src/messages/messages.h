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

// The sentence for an error in `language`; empty for ErrorCode::None.
inline std::string ErrorText(const Error& error, Language language) {
  return language == Language::Chinese ? ChineseText(error) : EnglishText(error);
}

}  // namespace halvex
