#pragma once
#include <windows.h>

#include <string>

namespace tessalune {

// The system's own text for an error code, without its trailing line break; "winapi error #N"
// where the system has none.
std::string systemMessage(DWORD code);

}  // namespace tessalune
