// The program's own WebView2 declarations (webview2/webview2.h) held to Microsoft's WebView2.h:
// for every method the program calls or implements, the vtable slot and the parameter types; for every
// interface it has an IID for, the IID; the loader entry it calls. All of it is decided while
// compiling: a mismatch stops the build of this file, with the interface and method in the message.
//
// Microsoft's header is taken in its C form, whose explicit vtable structs give each slot by offsetof
// just as ours do. Ours declare the same names, so they go into a namespace of their own: everything
// they include is included first, so that inside the namespace only their own declarations land.
#define CINTERFACE  // NOLINT(cppcoreguidelines-macro-usage): selects the header's C form.
#include "tests/webview2/official_webview2.h"

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tests/webview2/webview2_conformance.h"

namespace ours {
#include "webview2/webview2.h"
}  // namespace ours

// NOLINTBEGIN(cppcoreguidelines-macro-usage): the checks are tables of names.

// Each of our interface, handler, enum and structure names stands for Microsoft's of the same name.
#define SAME_NAME(name) TESSALUNE_SAME_TYPE(ours::name, ::name)

// The slot of a method we call or implement, and its parameter types. Our member may be a member of a
// member (unknown.AddRef), which decltype takes only as an unparenthesised member access.
#define SLOT_OF(name, own, official)                                                          \
  static_assert(offsetof(ours::name::Vtbl, own) == offsetof(::name##Vtbl, official),          \
                #name "::" #official " is not in the slot Microsoft's header gives it");      \
  static_assert(conformance::sameSignature<decltype(std::declval<ours::name::Vtbl&>().own),   \
                                           decltype(std::declval<::name##Vtbl&>().official)>, \
                #name "::" #official " does not take the parameters Microsoft's header gives it")
#define SLOT(name, method) SLOT_OF(name, method, method)

// IUnknown's three slots, which each of our interfaces declares through webview2::UnknownSlots, and no
// slot beyond the end of Microsoft's vtable.
#define COM_INTERFACE(name)                              \
  SLOT_OF(name, unknown.QueryInterface, QueryInterface); \
  SLOT_OF(name, unknown.AddRef, AddRef);                 \
  SLOT_OF(name, unknown.Release, Release);               \
  static_assert(sizeof(ours::name::Vtbl) <= sizeof(::name##Vtbl), #name " has slots beyond Microsoft's vtable")

// A handler the program implements: its QueryInterface answers to the IID it has for it.
#define HANDLER(name)                                                                 \
  COM_INTERFACE(name);                                                                \
  SLOT(name, Invoke);                                                                 \
  static_assert(conformance::sameGuid(ours::webview2::iidOf<ours::name>, IID_##name), \
                #name " does not have Microsoft's IID")

#define ENUMERATOR(name)                                                                    \
  static_assert(static_cast<std::int64_t>(ours::name) == static_cast<std::int64_t>(::name), \
                #name " does not have Microsoft's value")

// NOLINTEND(cppcoreguidelines-macro-usage)

SAME_NAME(EventRegistrationToken);
SAME_NAME(COREWEBVIEW2_PERMISSION_KIND);
SAME_NAME(COREWEBVIEW2_PERMISSION_STATE);
SAME_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND);
SAME_NAME(ICoreWebView2EnvironmentOptions);
SAME_NAME(ICoreWebView2Environment);
SAME_NAME(ICoreWebView2Controller);
SAME_NAME(ICoreWebView2);
SAME_NAME(ICoreWebView2Settings);
SAME_NAME(ICoreWebView2WebMessageReceivedEventArgs);
SAME_NAME(ICoreWebView2PermissionRequestedEventArgs);
SAME_NAME(ICoreWebView2WebResourceRequestedEventArgs);
SAME_NAME(ICoreWebView2NavigationCompletedEventArgs);
SAME_NAME(ICoreWebView2AcceleratorKeyPressedEventArgs);
SAME_NAME(ICoreWebView2ProcessFailedEventArgs);
SAME_NAME(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
SAME_NAME(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
SAME_NAME(ICoreWebView2WebMessageReceivedEventHandler);
SAME_NAME(ICoreWebView2PermissionRequestedEventHandler);
SAME_NAME(ICoreWebView2WebResourceRequestedEventHandler);
SAME_NAME(ICoreWebView2NavigationCompletedEventHandler);
SAME_NAME(ICoreWebView2AcceleratorKeyPressedEventHandler);
SAME_NAME(ICoreWebView2ProcessFailedEventHandler);

static_assert(sizeof(ours::EventRegistrationToken) == sizeof(::EventRegistrationToken));
static_assert(conformance::sameSignature<ours::CreateCoreWebView2EnvironmentWithOptionsFunction,
                                         decltype(&::CreateCoreWebView2EnvironmentWithOptions)>,
              "the loader's CreateCoreWebView2EnvironmentWithOptions does not take Microsoft's parameters");

COM_INTERFACE(ICoreWebView2Environment);
SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller);

COM_INTERFACE(ICoreWebView2Controller);
SLOT(ICoreWebView2Controller, put_IsVisible);
SLOT(ICoreWebView2Controller, put_Bounds);
SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed);
SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged);
SLOT(ICoreWebView2Controller, get_CoreWebView2);

COM_INTERFACE(ICoreWebView2);
SLOT(ICoreWebView2, get_Settings);
SLOT(ICoreWebView2, Navigate);
SLOT(ICoreWebView2, add_NavigationCompleted);
SLOT(ICoreWebView2, add_PermissionRequested);
SLOT(ICoreWebView2, add_ProcessFailed);
SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated);
SLOT(ICoreWebView2, ExecuteScript);
SLOT(ICoreWebView2, Reload);
SLOT(ICoreWebView2, PostWebMessageAsString);
SLOT(ICoreWebView2, add_WebMessageReceived);
SLOT(ICoreWebView2, add_WebResourceRequested);

COM_INTERFACE(ICoreWebView2Settings);
SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled);
SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled);

COM_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs);
SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString);

COM_INTERFACE(ICoreWebView2PermissionRequestedEventArgs);
SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri);
SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind);
SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State);
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION);
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ);
ENUMERATOR(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
ENUMERATOR(COREWEBVIEW2_PERMISSION_STATE_ALLOW);

COM_INTERFACE(ICoreWebView2ProcessFailedEventArgs);
SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind);
ENUMERATOR(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
ENUMERATOR(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
ENUMERATOR(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);

HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
HANDLER(ICoreWebView2WebMessageReceivedEventHandler);
HANDLER(ICoreWebView2PermissionRequestedEventHandler);
HANDLER(ICoreWebView2WebResourceRequestedEventHandler);
HANDLER(ICoreWebView2NavigationCompletedEventHandler);
HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler);
HANDLER(ICoreWebView2ProcessFailedEventHandler);
