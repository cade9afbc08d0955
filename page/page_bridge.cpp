#include "page/page_bridge.h"

#include <string>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "common/wide_text.h"
#include "page/page_call.h"
#include "page/permission_policy.h"

namespace tessalune {

static_assert(clipboardReadPermission == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ);
static_assert(static_cast<std::int32_t>(PermissionAnswer::engineDefault) == COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
static_assert(static_cast<std::int32_t>(PermissionAnswer::allow) == COREWEBVIEW2_PERMISSION_STATE_ALLOW);

void runScript(ICoreWebView2* view, std::string_view script) {
  const std::wstring text = widen(script);
  view->ExecuteScript(text.c_str(), nullptr);
}

PageCallStep pageCallStep(DispatchQueue& tasks, ReplyRunner runReply) {
  return [&tasks, runReply = std::move(runReply)](std::string_view text) {
    answerPageCall(
        text, [&tasks](std::string_view method) { return tasks.hostFunction(method); },
        [&tasks, &runReply](std::string script) {
          tasks.post([runReply, script = std::move(script)] { runReply(script); });
        });
  };
}

void onPageMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args,
                   const PageCallStep& callStep) {
  CoTaskMemString message;
  // A failed call hands nothing over, whatever it left in the pointer.
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) message.release();
  const wchar_t* const text = message.get() != nullptr ? message.get() : L"";

  callStep(utf16ToUtf8(asUtf16(text)));
  // The engine's own text goes back, not a round trip through UTF-8: an unpaired surrogate returns
  // as the page sent it.
  sender->PostWebMessageAsString(text);
}

namespace {

// The engine's string is given back before the request is answered.
std::string requestingAddress(ICoreWebView2PermissionRequestedEventArgs* args) {
  CoTaskMemString uri;
  if (FAILED(args->get_Uri(uri.put()))) uri.release();
  return uri.get() != nullptr ? utf16ToUtf8(asUtf16(uri.get())) : std::string();
}

}  // namespace

void onPermissionRequest(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  const std::string address = requestingAddress(args);

  const PermissionAnswer answer = permissionPolicy(kind, address);
  args->put_State(static_cast<COREWEBVIEW2_PERMISSION_STATE>(answer));
}

}  // namespace tessalune
