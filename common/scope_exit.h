#pragma once
// Runs an action when the scope it guards is left, by any way out. Header-only and free of any
// library call, for our runtime-free loader too.
#include <utility>

namespace tessalune {

template <class Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace tessalune
