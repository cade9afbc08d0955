#pragma once
// What a WebView2 loader answers when no WebView2 Runtime is installed: Microsoft's loader and our
// own loader alike. The program tells the person to install the runtime when it gets it.
#include <cstdint>

namespace tessalune {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), an HRESULT's 32 bits.
inline constexpr std::int32_t runtimeNotFound = static_cast<std::int32_t>(0x80070002u);

}  // namespace tessalune
