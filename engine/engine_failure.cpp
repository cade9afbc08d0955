#include "engine/engine_failure.h"

#include "common/hex.h"
#include "common/loader_result.h"

namespace tessalune {
namespace {

const std::string leadIn = "Tessalune could not open the workspace";
constexpr std::string_view runtimeDownloadAddress = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

std::string userMessage(const EngineFailure& failure) {
  using Kind = EngineFailure::Kind;
  const bool runtimeMissing =
      failure.kind == Kind::loaderUnavailable ||
      (failure.kind == Kind::startRefused && failure.result == static_cast<std::uint32_t>(runtimeNotFound));
  if (runtimeMissing) {
    return leadIn + " because the Microsoft Edge WebView2 Runtime is not installed on this computer.\n\n" +
           "Microsoft offers it at " + std::string(runtimeDownloadAddress) +
           " - install it, then start Tessalune again.";
  }
  if (failure.kind == Kind::executablePathUnreadable) {
    return leadIn + " because it could not find the location of its own program file.";
  }
  return leadIn + " because the browser engine did not start (error 0x" + hex8(failure.result) + ").";
}

}  // namespace tessalune
