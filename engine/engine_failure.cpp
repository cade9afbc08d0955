#include "engine/engine_failure.h"

#include "common/hex.h"
#include "common/runtime_not_found.h"

namespace tessalune {
namespace {

const std::string leadIn = "Tessalune could not open the workspace";
constexpr std::string_view runtimeDownloadAddress = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The causes the engine documents for a failed start, as HRESULTs' 32 bits.
constexpr std::uint32_t accessDenied = 0x80070005;        // E_ACCESSDENIED: the profile folder cannot be made
constexpr std::uint32_t profileFolderInUse = 0x8007139F;  // ERROR_INVALID_STATE: other options on the same folder

std::string profileFolderText(const EngineFailure& failure) {
  const std::string folder = "its browser profile folder";
  return failure.profileFolder.empty() ? folder : folder + " (" + failure.profileFolder + ")";
}

std::string startFailureMessage(const EngineFailure& failure) {
  switch (failure.result) {
    case static_cast<std::uint32_t>(runtimeNotFound):
      return leadIn + " because the Microsoft Edge WebView2 Runtime is not installed on this computer.\n\n" +
             "Microsoft offers it at " + std::string(runtimeDownloadAddress) +
             " - install it, then start Tessalune again.";
    case accessDenied:
      return leadIn + " because it is not allowed to create or write " + profileFolderText(failure) +
             ".\n\nMake sure you may write to that folder, then start Tessalune again.";
    case profileFolderInUse:
      return leadIn + " because " + profileFolderText(failure) +
             " is in use by a browser engine that was started with other settings or another version - "
             "for example by another program of the same name that is still running.\n\n"
             "Close that program, then start Tessalune again.";
    default: return leadIn + " because the browser engine did not start (error 0x" + hex8(failure.result) + ").";
  }
}

}  // namespace

std::string userMessage(const EngineFailure& failure) {
  using Kind = EngineFailure::Kind;
  switch (failure.kind) {
    case Kind::executablePathUnreadable:
      return leadIn + " because it could not find the location of its own program file.";
    case Kind::loaderUnavailable:
      // The loader never ran, so nothing is known about the runtime: the fault is the program's own,
      // or a setting of this computer that keeps it from running the loader it carries.
      return leadIn + " because it could not start its browser engine loader.\n\n" +
             "The program file may be damaged, or a security setting of this computer may keep the loader from "
             "running.";
    case Kind::startRefused: return startFailureMessage(failure);
    case Kind::settingsRefused:
      return leadIn + " because the browser engine refused the view's settings (error 0x" + hex8(failure.result) + ").";
  }
  return leadIn + ".";
}

}  // namespace tessalune
