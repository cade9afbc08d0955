// What the tests, the probe and the stand-in engine read off a window, and the windows a thread has
// open, such as the message boxes of a modal loop.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessalune::test {

// The window class of every message box (a dialog's).
inline constexpr const wchar_t* messageBoxClass = L"#32770";

std::wstring className(HWND window);
// A top-level window's caption, a control's text.
std::wstring windowText(HWND window);
// The calling thread's top-level windows of that class, in the system's order.
std::vector<HWND> threadWindows(std::wstring_view windowClass);

}  // namespace tessalune::test
