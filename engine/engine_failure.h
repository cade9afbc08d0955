#pragma once
// Why the browser engine could not be started, in words for the person in front of the screen.
// The program has no console: without this they would only see the window vanish.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune {

struct EngineFailure {
  enum class Kind {
    executablePathUnreadable,  // the program could not learn its own file name
    loaderUnavailable,         // no loader on disk, and the one the program carries could not be started
    startRefused,     // the loader's call, a completion or a request on the way to the view failed, with `result`
    settingsRefused,  // the view refused a setting, with `result`
  };
  Kind kind{};
  std::uint32_t result = 0;
  // The profile folder the engine was asked to use, where known: the causes that lie in it name it.
  std::string profileFolder{};
};

inline constexpr std::string_view messageBoxCaption = "Tessalune";

std::string userMessage(const EngineFailure& failure);

}  // namespace tessalune
