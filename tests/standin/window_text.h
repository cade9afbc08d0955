#pragma once
// What the stand-in and the probe read off a window.
#include <windows.h>

#include <string>

namespace standin {

std::wstring class_name(HWND window);
std::wstring window_text(HWND window);

}  // namespace standin
