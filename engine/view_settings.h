#pragma once
// The view's settings: what the program switches off before the first page is shown.
#include "webview2/webview2.h"

namespace tessalune {

// Switches off the engine's default context menus, then its developer tools. A call that fails ends
// the program with the system's text for the code: a view with either still on must not be shown.
void applySettings(ICoreWebView2* view);

}  // namespace tessalune
