#pragma once
// The program's one top-level window, with the browser view that fills it.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser_view.h"
#include "page/page_call.h"

namespace tessalune {

class BrowserWindow {
 public:
  using Task = std::function<void()>;

  // Shows the window, starts the browser engine in it and waits until the view is ready. Yields no
  // window when the engine could not be started; the person has been told why.
  static std::unique_ptr<BrowserWindow> create();

  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  void setTitle(std::string_view title);
  void setSize(std::int64_t width, std::int64_t height);
  void navigate(std::string_view address);
  // The message loop; returns when WM_QUIT arrives.
  void run();
  // Asks the window to close, without waiting; harmless once the window is gone.
  void destroy();
  // Queues a task for a later turn of the message loop on the UI thread. Safe from any thread.
  void dispatch(Task task);

  HWND handle() const { return windowHandle_; }

 private:
  BrowserWindow();
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK filterModalLoopMessage(int code, WPARAM wParam, LPARAM lParam);
  void runDispatchedTasks();
  // Once the window is destroyed, tasks queued before or after never run.
  void discardDispatchedTasks();
  // The page bridge's call step, with this window's host functions and its dispatch queue.
  void answerPageCall(std::string_view text);

  HWND windowHandle_ = nullptr;
  const DWORD uiThreadId_;
  BrowserView view_{[this](std::string_view text) { answerPageCall(text); },
                    [this](Task task) { dispatch(std::move(task)); }};
  std::mutex dispatchMutex_;
  std::vector<Task> dispatchQueue_;
  bool windowGone_ = false;  // guarded by dispatchMutex_
  // Guarded by dispatchMutex_, like the queue. This program registers none.
  std::map<std::string, HostFunction, std::less<>> hostFunctions_;
  // Tasks taken from the queue and not yet run; touched on the UI thread only.
  std::deque<Task> takenTasks_;
};

}  // namespace tessalune
