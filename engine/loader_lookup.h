#pragma once
// Finds CreateCoreWebView2EnvironmentWithOptions: in a WebView2Loader.dll beside the program or in
// the system directory, else in the carried loader.
#include <string>

#include "webview2/webview2.h"

namespace tessalune {

struct LoaderLookup {
  CreateCoreWebView2EnvironmentWithOptionsFunction function = nullptr;
  std::string error;  // why there is no function
};

// Each source is tried at most once per process; later calls get the same answer.
LoaderLookup findEnvironmentFunction();

}  // namespace tessalune
