#pragma once
// Windows' wide strings are UTF-16; these bridge them to the portable conversions.
#include <string>
#include <string_view>

#include "common/text.h"

namespace tessalune {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline std::u16string toUtf16(std::wstring_view text) { return {text.begin(), text.end()}; }
inline std::wstring fromUtf16(std::u16string_view text) { return {text.begin(), text.end()}; }
inline std::wstring widen(std::string_view utf8) { return fromUtf16(utf8ToUtf16(utf8)); }

}  // namespace tessalune
