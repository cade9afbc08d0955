#include "page/dispatch_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessalune {

void DispatchQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) posted_.push_back(std::move(task));
  }
  wake_();
}

void DispatchQueue::drain() {
  {
    std::lock_guard lock(mutex_);
    std::ranges::move(posted_, std::back_inserter(taken_));
    posted_.clear();
  }
  while (!taken_.empty()) {
    const Task task = std::move(taken_.front());
    taken_.pop_front();
    task();
  }
}

void DispatchQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    posted_.clear();
  }
  taken_.clear();
}

HostFunction DispatchQueue::hostFunction(std::string_view method) const {
  std::lock_guard lock(mutex_);
  const auto found = hostFunctions_.find(method);
  return found != hostFunctions_.end() ? found->second : HostFunction();
}

}  // namespace tessalune
