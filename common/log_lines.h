#pragma once
// The texts of the diagnostic lines. They are a contract, not prose to polish: people search for
// them in support logs, and the end-to-end tests match them word for word. Change one only together
// with everything that reads it. The lines about the engine's failing processes are kept with their
// policy (engine/process_failure_policy.h); a refused setting is written as the system's own text.
#include <string_view>

namespace tessalune::logLines {

// The start, each followed by what the step reports: the system's text, the loader's reason or a
// code in eight hexadecimal digits.
inline constexpr std::string_view executablePathUnreadable = "Reading the program's own file name failed: ";
inline constexpr std::string_view loaderUnavailable = "Error calling Webview2Loader: ";
inline constexpr std::string_view loaderCallRefused = "Result: ";
inline constexpr std::string_view environmentFailed = "Creating environment failed with ";
inline constexpr std::string_view controllerFailed = "Creating controller failed with ";
inline constexpr std::string_view apartmentFailed = "Warning: CoInitializeEx call failed: E=";
// The loader's reason when none was found: each place tried, with why it gave nothing.
inline constexpr std::string_view loaderEntryMissing =
    "Failed to find CreateCoreWebView2EnvironmentWithOptions procedure in WebView2Loader: ";
inline constexpr std::string_view loaderNotOnDisk = "Unable to load WebView2Loader.dll from disk: ";
inline constexpr std::string_view loaderNotInMemory = " -- or from memory: ";
inline constexpr std::string_view systemMetricsMissing = "Unable to find GetSystemMetrics in the system's user32.dll";

// The view's start moved out of order: a fault of the program, which ends at once.
inline constexpr std::string_view viewStateBroken = "Fatal: the view's start moved out of order";

// A page message that is no call, followed by the decoder's reason.
inline constexpr std::string_view invalidPageCall = "invalid RPC message: ";

// An exception that escaped where none may, or std::terminate called without one.
inline constexpr std::string_view terminatedWithoutException = "Fatal: terminate called without an active exception";
inline constexpr std::string_view terminatedAfterThrowing = "Fatal: terminate called after throwing ";

}  // namespace tessalune::logLines
