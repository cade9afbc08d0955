#pragma once
// The view's settings: what the program switches off before the first page is shown.
#include "webview2/webview2.h"

namespace tessalune {

// Switches off the engine's default context menus, then its developer tools. Stops at the first
// call that fails and gives its code, S_OK when all succeeded: a view with either still on must not
// be shown.
HRESULT applySettings(ICoreWebView2* view);

}  // namespace tessalune
