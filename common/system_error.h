#pragma once
#include <windows.h>

#include <string>

namespace tessalune {

// The system's own text for an error code, without its trailing line break; "winapi error #N"
// where the system has none.
std::string systemMessage(DWORD code);

// An HRESULT's 32 bits in eight hexadecimal digits, as the diagnostic lines give a failed call's result.
std::string hresultText(HRESULT result);

}  // namespace tessalune
