// What the stand-in engine does in one run, read from the small key=value file that a test names in
// TESSALUNE_STANDIN_SCENARIO. Absent keys keep the behaviour of a healthy engine.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <windows.h>

namespace standin {

struct Scenario {
  HRESULT create_result = S_OK;       // immediate result of the environment request
  HRESULT environment_result = S_OK;  // error code handed to the environment-completed handler
  HRESULT controller_result = S_OK;   // error code handed to the controller-completed handler
  unsigned delay_ms = 0;              // completions come this much later; 0 = next posted message
  bool close_during_wait = false;     // close the program's window instead of completing the environment
  std::optional<unsigned> close_after_navigate_ms;
};

// Each line that can't be used is reported once, as one line of text, and otherwise ignored.
Scenario parse_scenario(std::string_view text, const std::function<void(std::string_view)>& report);

}  // namespace standin
