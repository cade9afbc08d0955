#pragma once
// The UI thread's queue of tasks, and the host functions the page may call, which share its lock.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/page_call.h"

namespace tessalune {

// Tasks posted from any thread run on the UI thread, in the order they were posted, at a later turn
// of whatever loop is taking its messages: the window's own, or a system modal loop (moving the
// window, a menu, a message box) that the window's message filter drains from. So a page's replies
// reach it in order even while the person holds the window's frame.
class DispatchQueue {
 public:
  using Task = std::function<void()>;

  // `wake` makes the UI thread drain at its next turn; it is called after each post, on the posting
  // thread.
  explicit DispatchQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Safe from any thread. Once closed, the task is dropped.
  void post(Task task);
  // On the UI thread: runs every task posted so far, never one posted while they run, which waits for
  // its own wake-up. A task that opens a modal loop lets the loop drain again from inside it; the
  // tasks posted later still come after the ones taken before them.
  void drain();
  // The window is gone: the tasks posted before or after never run.
  void close();

  // An empty function for a method the host does not offer. Safe from any thread.
  HostFunction hostFunction(std::string_view method) const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<Task> posted_;  // guarded by mutex_
  bool closed_ = false;       // guarded by mutex_
  // Guarded by mutex_, like the tasks. This program registers none.
  std::map<std::string, HostFunction, std::less<>> hostFunctions_;
  // Tasks taken by a drain and not yet run; touched on the UI thread only.
  std::deque<Task> taken_;
};

}  // namespace tessalune
