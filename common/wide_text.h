#pragma once
// Windows' wide strings are UTF-16; these bridge them to the portable conversions. The views are
// casts, header-only and free of any library call, for our runtime-free loader too.
#include <string>
#include <string_view>

#include "common/text.h"

namespace tessalune {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The same code units, seen as the other type.
inline const char16_t* asUtf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline const wchar_t* asWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline std::u16string_view asUtf16(std::wstring_view text) { return {asUtf16(text.data()), text.size()}; }

inline std::wstring fromUtf16(std::u16string_view text) { return {text.begin(), text.end()}; }
inline std::wstring widen(std::string_view utf8) { return fromUtf16(utf8ToUtf16(utf8)); }

}  // namespace tessalune
