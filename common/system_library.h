#pragma once
#include <windows.h>

namespace tessalune {

// A DLL of Windows' own, from the system directory only: never a copy planted beside the program, in
// the current directory or on PATH. LOAD_LIBRARY_SEARCH_SYSTEM32 is there on every Windows the
// WebView2 Runtime supports, so it is passed without asking the system first.
HMODULE loadSystemLibrary(const wchar_t* name);

}  // namespace tessalune
