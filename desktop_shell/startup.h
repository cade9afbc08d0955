#pragma once
// The program's one control flow: measure the screen, open the window, give it its caption, size
// and address, run it until it is closed. Gives main its exit status: when create yields no window,
// the start failed and was already reported. Written against the window's operations only, so it runs
// as well against a recording stand-in.
#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/program_end.h"
#include "common/scope_exit.h"
#include "desktop_shell/geometry.h"
#include "desktop_shell/start_address.h"

namespace tessalune {

inline constexpr std::string_view windowTitle = "Tessalune";

template <class W>
concept BrowserWindowOperations = requires(W& window, std::string_view text, std::int64_t side) {
  window.setTitle(text);
  window.setSize(side, side);
  window.navigate(text);
  window.run();
  window.destroy();
};

template <class GetScreenSize, class Create>
  requires std::invocable<GetScreenSize> && std::invocable<Create>
int runStartupSequence(GetScreenSize&& getScreenSize, Create&& create) {
  const ClientSize client = clientSizeFor(getScreenSize());

  auto window = create();
  static_assert(BrowserWindowOperations<typename decltype(window)::element_type>);
  if (!window) return exitCode(ExitStatus::failed);

  window->setTitle(windowTitle);

  // From here on every way out, an exception included, closes the window exactly once.
  const ScopeExit teardown([&window] { window->destroy(); });

  window->setSize(client.width, client.height);
  window->navigate(startAddress);
  window->run();
  return exitCode(ExitStatus::closed);
}

}  // namespace tessalune
