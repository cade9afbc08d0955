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
    loaderUnavailable,         // no WebView2 loader on disk or in memory
    startRefused,              // the loader answered the start with a non-zero result
  };
  Kind kind{};
  std::uint32_t result = 0;  // the loader's answer, for startRefused
};

inline constexpr std::string_view messageBoxCaption = "Tessalune";

std::string userMessage(const EngineFailure& failure);

}  // namespace tessalune
