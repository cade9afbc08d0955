#include "window/browser_window.h"

#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/program_end.h"
#include "common/scope_exit.h"
#include "common/unique_resource.h"
#include "common/wide_text.h"

namespace tessalune {
namespace {

// Other processes find the program's window by this class name (FindWindowW(L"webview", ...)): tools
// that drive or watch the shell, and our own end-to-end tests. It is part of what the program offers.
constexpr wchar_t windowClassName[] = L"webview";
constexpr int initialWidth = 640;
constexpr int initialHeight = 480;

// From window handle to its BrowserWindow. Entries stay, as their BrowserWindows do: a window still
// open after a failed start, or after an early WM_QUIT, still has its messages handled.
class WindowMap {
 public:
  void enter(HWND window, BrowserWindow* browserWindow) {
    std::unique_lock lock(mutex_);
    windows_[window] = browserWindow;
  }
  BrowserWindow* find(HWND window) const {
    std::shared_lock lock(mutex_);
    const auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : found->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<HWND, BrowserWindow*> windows_;
};

// Never destroyed either: a window's messages may come while the process ends.
WindowMap& windowMap() {
  static auto* const map = new WindowMap;
  return *map;
}

// The tasks of the window whose message loop is running on this thread, for the modal-loop message
// filter.
thread_local DispatchQueue* runningTasks = nullptr;

void tellUser(HWND owner, const EngineFailure& failure) {
  MessageBoxW(owner, widen(userMessage(failure)).c_str(), widen(messageBoxCaption).c_str(), MB_OK | MB_ICONERROR);
}

// The class's results, like the window's creation's below, are not consulted: with no window the
// engine's start fails next and says so.
void registerWindowClass(HMODULE module, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = windowClassName;
  RegisterClassExW(&windowClass);
}

// Made hidden, at a provisional size that the start-up sequence replaces once the view is up.
HWND createHiddenWindow(HMODULE module) {
  return CreateWindowExW(0, windowClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, initialWidth,
                         initialHeight, nullptr, nullptr, module, nullptr);
}

}  // namespace

BrowserWindow::BrowserWindow() : uiThreadId_(GetCurrentThreadId()) {}

std::unique_ptr<BrowserWindow, BrowserWindow::KeptUntilTheEnd> BrowserWindow::create() {
  std::unique_ptr<BrowserWindow, KeptUntilTheEnd> window(new BrowserWindow());

  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  registerWindowClass(module, windowProcedure);
  HWND handle = createHiddenWindow(module);
  windowMap().enter(handle, window.get());
  window->windowHandle_ = handle;
  // The engine starts in a window that is already on screen: the person sees one at once.
  ShowWindow(handle, SW_SHOW);
  UpdateWindow(handle);
  SetFocus(handle);

  const EngineStart started = window->view_.startEngine(handle);
  if (const auto* failure = std::get_if<EngineFailure>(&started)) {
    tellUser(handle, *failure);
    return nullptr;
  }
  if (std::holds_alternative<EngineQuit>(started)) {
    // The user closed the window before the engine was up: nothing failed, and there is nothing
    // left to run. End as an ordinary close would.
    endProgram(ExitStatus::closed);
  }
  return window;
}

LRESULT CALLBACK BrowserWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while CreateWindowExW runs come before the window is entered.
  BrowserWindow* browserWindow = windowMap().find(window);
  if (browserWindow == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return browserWindow->handleMessage(message, wParam, lParam);
}

LRESULT BrowserWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // The quit message reaches the loop only after every message posted before it, the dispatch
      // wake-ups and the engine's late completions and events included: none may act on a window
      // that is gone.
      view_.ownerWindowDestroyed();
      tasks_.close();
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
    case WM_MOVING: view_.notifyViewMoved(); return 0;
    case WM_SIZE:
      // Minimised too: the view then hides, and is fitted and shown again when the window comes back.
      view_.resizeView();
      return 0;
    case WM_ACTIVATE:
      // Not passed on: the default would move the keyboard focus into the view on activation.
      return 0;
    case WM_CLOSE: DestroyWindow(windowHandle_); return 0;
    case WM_GETMINMAXINFO:
      // Answered without the default: the system's proposed limits stand as they are, with no
      // minimum or maximum size of the program's own.
      return 0;
    case WM_NCLBUTTONDOWN:
      // A click on the frame takes the keyboard focus back from the view first.
      SetFocus(windowHandle_);
      return DefWindowProcW(windowHandle_, message, wParam, lParam);
    default: return DefWindowProcW(windowHandle_, message, wParam, lParam);
  }
}

void BrowserWindow::setTitle(std::string_view title) {
  // A NUL would silently cut the caption short; show none rather than part of one.
  const std::wstring caption = title.find('\0') == std::string_view::npos ? widen(title) : std::wstring();
  SetWindowTextW(windowHandle_, caption.c_str());
}

void BrowserWindow::setSize(std::int64_t width, std::int64_t height) {
  // Both bits are already in WS_OVERLAPPEDWINDOW. Setting them again keeps the window resizable and
  // maximisable whatever changed its style meanwhile, and SWP_FRAMECHANGED below makes the frame
  // follow the style.
  const LONG_PTR style = GetWindowLongPtrW(windowHandle_, GWL_STYLE);
  SetWindowLongPtrW(windowHandle_, GWL_STYLE, style | WS_THICKFRAME | WS_MAXIMIZEBOX);

  RECT frame{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(windowHandle_, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  view_.resizeView();
}

void BrowserWindow::navigate(std::string_view address) { view_.navigate(address); }

void BrowserWindow::run() {
  // A system modal loop on this thread (the user moving or sizing the window, a menu, a message
  // box) would take the dispatch wake-ups and drop them, and the page would wait for its replies
  // until the user let go. Those loops show each message to the thread's message filter first; the
  // filter runs the queued tasks there. It is there only while this loop runs.
  // In this order, so that the filter goes before the window it runs tasks for is forgotten.
  runningTasks = &tasks_;
  const ScopeExit forgetTasks([] { runningTasks = nullptr; });
  const UniqueHook filter(SetWindowsHookExW(WH_MSGFILTER, filterModalLoopMessage, nullptr, GetCurrentThreadId()));

  MSG message;
  for (;;) {
    GetMessageW(&message, nullptr, 0, 0);
    if (message.message == WM_APP) {
      tasks_.drain();
      // A thread message has no window to go to; shown to IsDialogMessageW it would also reach the
      // filter, which would run tasks queued meanwhile before their own wake-up.
      if (message.hwnd == nullptr) continue;
    }
    if (message.message == WM_QUIT) return;
    if (IsDialogMessageW(GetAncestor(message.hwnd, GA_ROOT), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK BrowserWindow::filterModalLoopMessage(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* message = reinterpret_cast<const MSG*>(lParam);
  if (code >= 0 && message->message == WM_APP && message->hwnd == nullptr && runningTasks != nullptr) {
    runningTasks->drain();
    return TRUE;  // handled: the modal loop goes on to its next message
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void BrowserWindow::destroy() { PostMessageW(windowHandle_, WM_CLOSE, 0, 0); }

}  // namespace tessalune
