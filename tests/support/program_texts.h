// What the program tells the person and writes to standard error, as the tests expect it: written out
// here once, apart from the program's own constants, so that a change to a text there shows as a
// failing test rather than passing along with it.
#pragma once

#include <string>
#include <string_view>

namespace tessalune::test {

// Where the engine cannot start for want of the runtime, the message names it and where to get it.
inline constexpr std::string_view runtimeName = "Microsoft Edge WebView2 Runtime";
inline constexpr std::string_view runtimeDownloadAddress = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The loader the program carries could not be started: the runtime may well be installed.
inline constexpr std::string_view loaderNotStarted = "could not start its browser engine loader";

// The two causes the engine documents for a failed start, each in the words that name it.
inline constexpr std::string_view profileFolderNotWritable =
    "not allowed to create or write its browser profile folder";
inline constexpr std::string_view profileFolderInUse =
    "in use by a browser engine that was started with other settings";

// The question when the page stops responding, and the message when the browser process has gone.
// Each begins with its opening words, by which a test that leaves the whole text to another tells
// the box it sees.
inline constexpr std::string_view hungPageOpening = "The page is not responding.";
inline std::string hungPageQuestion() {
  return std::string(hungPageOpening) + "\n\nReload it now, or wait for it to respond?";
}
inline constexpr std::string_view engineStoppedOpening = "The browser engine has stopped";
inline std::string engineStoppedMessage() {
  return std::string(engineStoppedOpening) +
         ", so Tessalune can no longer show the workspace.\n\nTessalune will close now. Start it again to carry on.";
}

// The lines on standard error of the two process failures that always read the same.
inline constexpr std::string_view browserExitedLine = "Browser process exited; Tessalune will close";
inline constexpr std::string_view reloadBudgetSpentLine =
    "Render process exited again after 3 reloads within 60 s; leaving the error page";

}  // namespace tessalune::test
