#pragma once
// The program's one top-level window, with the browser view that fills it.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/browser_view.h"
#include "page/dispatch_queue.h"

namespace tessalune {

// Never destroyed: the engine holds the handlers registered on the window's view until the view is
// closed, which the program never does, and may call or release them up to its own end. So the
// window, its view and their handlers live until the process ends, whoever lets go of them first.
class BrowserWindow {
 public:
  // Letting go of the window frees nothing.
  struct KeptUntilTheEnd {
    void operator()(BrowserWindow* /*window*/) const noexcept {}
  };

  // Shows the window, starts the browser engine in it and waits until the view is ready. Yields no
  // window when the engine could not be started; the person has been told why.
  static std::unique_ptr<BrowserWindow, KeptUntilTheEnd> create();

  ~BrowserWindow() = delete;
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  void setTitle(std::string_view title);
  void setSize(std::int64_t width, std::int64_t height);
  void navigate(std::string_view address);
  // The message loop; returns when WM_QUIT arrives.
  void run();
  // Asks the window to close, without waiting; harmless once the window is gone.
  void destroy();
  // The UI thread's tasks, which run() drains; closed when the window is destroyed.
  DispatchQueue& tasks() { return tasks_; }

  HWND handle() const { return windowHandle_; }

 private:
  BrowserWindow();
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK filterModalLoopMessage(int code, WPARAM wParam, LPARAM lParam);

  HWND windowHandle_ = nullptr;
  const DWORD uiThreadId_;
  // Before the view, which is handed it.
  DispatchQueue tasks_{[this] { PostThreadMessageW(uiThreadId_, WM_APP, 0, 0); }};
  BrowserView view_{tasks_};
};

}  // namespace tessalune
