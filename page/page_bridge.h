#pragma once
// The view's side towards the loaded page: its answer to permission requests, and the bridge through
// which the page calls the host.
#include <windows.h>

#include <functional>
#include <string_view>

#include "page/dispatch_queue.h"
#include "webview2/webview2.h"

namespace tessalune {

// Gives every document, before its own scripts run, window.external.invoke(text), which posts the
// text to the host as a web message.
inline constexpr wchar_t bridgeScript[] = L"window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// What the host does with the text of each page message, in UTF-8.
using PageCallStep = std::function<void(std::string_view text)>;

// What runs a reply script in the page when its turn on the queue comes.
using ReplyRunner = std::function<void(std::string_view script)>;

// The bridge's call step: each call is answered by the queue's host functions, and its reply script
// posted to the queue for `runReply`, so that replies reach the page in the order of its calls.
PageCallStep pageCallStep(DispatchQueue& tasks, ReplyRunner runReply);

// Runs the script in the page; its value or exception is not observed.
void runScript(ICoreWebView2* view, std::string_view script);

// A WebMessageReceived event: the message's text goes to the call step, then back to the page
// unchanged (the echo). A message that is not a string counts as the empty text, and is echoed so.
void onPageMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args, const PageCallStep& callStep);

// A PermissionRequested event, answered at once by the permission policy.
void onPermissionRequest(ICoreWebView2PermissionRequestedEventArgs* args);

}  // namespace tessalune
