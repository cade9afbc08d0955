#pragma once
#include <string>

#include "common/text.h"

namespace tessalune::fallback {

// A text for a failure's trace, null included.
inline std::string printable(const char16_t* text) { return text ? utf16ToUtf8(text) : "<null>"; }

}  // namespace tessalune::fallback
