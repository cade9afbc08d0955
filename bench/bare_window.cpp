// The floor for showing a window: registers a class, creates and shows a window like the program's
// first one, and nothing else before it measures itself. Then it sizes the window as the program
// sizes its own once the engine has started (a client area of 80% of the screen) and measures
// itself again: what that step costs on its own in time, and in memory, since under Wine a window's
// pixels are the process's own memory.
#include <windows.h>

#include "bench/reference_report.h"
#include "tests/standin/process_measure.h"

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = L"bare_window";
  RegisterClassExW(&windowClass);
  const HWND window = CreateWindowExW(0, L"bare_window", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                                      480, nullptr, nullptr, module, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  const standin::ProcessMeasure shown = standin::measureProcess();

  RECT frame{0, 0, GetSystemMetrics(SM_CXSCREEN) * 8 / 10, GetSystemMetrics(SM_CYSCREEN) * 8 / 10};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  const standin::ProcessMeasure sized = standin::measureProcess();

  tessalune::bench::report({{"shownSinceProcessStartUs", shown.sinceStartUs},
                            {"peakWorkingSetBytes", static_cast<long long>(shown.peakWorkingSetBytes)},
                            {"sizedSinceProcessStartUs", sized.sinceStartUs},
                            {"sizedPeakWorkingSetBytes", static_cast<long long>(sized.peakWorkingSetBytes)}});
  DestroyWindow(window);
  return 0;
}
