#pragma once

#include "tests/standin/json_line.h"
#include "tests/standin/webview2_interfaces.h"

namespace standin {

// Starts a run as both loader entries do: the call's own trace line (to which the handler check
// is added), then the environment completion the scenario asks for.
HRESULT requestEnvironment(JsonLine call, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace standin
