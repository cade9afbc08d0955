// The stand-in engine's own WebView2 declarations (tests/standin/webview2_interfaces.h) held to
// Microsoft's WebView2.h: every interface's IID and every method's parameter types while compiling, and
// every method's vtable slot when the test runs. The stand-in implements the engine's side of every
// method it declares, so each one counts.
//
// Both are C++ abstract classes here, Microsoft's in the C++ form of its header. A vtable slot of a C++
// virtual function cannot be read while compiling; a pointer to the member can be read at run time.
#include "tests/webview2/official_webview2.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tests/standin/webview2_interfaces.h"
#include "tests/webview2/webview2_conformance.h"

// NOLINTBEGIN(cppcoreguidelines-macro-usage): the checks are tables of names.

// Every interface the stand-in declares, with an IID of its own.
#define STANDIN_INTERFACES(X)                                   \
  X(ICoreWebView2Deferral)                                      \
  X(ICoreWebView2WebMessageReceivedEventArgs)                   \
  X(ICoreWebView2PermissionRequestedEventArgs)                  \
  X(ICoreWebView2NavigationStartingEventArgs)                   \
  X(ICoreWebView2NavigationCompletedEventArgs)                  \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs)                \
  X(ICoreWebView2WebResourceRequestedEventArgs)                 \
  X(ICoreWebView2ProcessFailedEventArgs)                        \
  X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) \
  X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)  \
  X(ICoreWebView2WebMessageReceivedEventHandler)                \
  X(ICoreWebView2PermissionRequestedEventHandler)               \
  X(ICoreWebView2WebResourceRequestedEventHandler)              \
  X(ICoreWebView2NavigationStartingEventHandler)                \
  X(ICoreWebView2NavigationCompletedEventHandler)               \
  X(ICoreWebView2AcceleratorKeyPressedEventHandler)             \
  X(ICoreWebView2ProcessFailedEventHandler)                     \
  X(ICoreWebView2Environment)                                   \
  X(ICoreWebView2Controller)                                    \
  X(ICoreWebView2)                                              \
  X(ICoreWebView2Settings)

// Every method the stand-in declares, in its order.
#define STANDIN_METHODS(X)                                              \
  X(ICoreWebView2Deferral, Complete)                                    \
  X(ICoreWebView2WebMessageReceivedEventArgs, get_Source)               \
  X(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson)     \
  X(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString) \
  X(ICoreWebView2PermissionRequestedEventArgs, get_Uri)                 \
  X(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind)      \
  X(ICoreWebView2PermissionRequestedEventArgs, get_IsUserInitiated)     \
  X(ICoreWebView2PermissionRequestedEventArgs, get_State)               \
  X(ICoreWebView2PermissionRequestedEventArgs, put_State)               \
  X(ICoreWebView2PermissionRequestedEventArgs, GetDeferral)             \
  X(ICoreWebView2NavigationStartingEventArgs, get_Uri)                  \
  X(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated)      \
  X(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected)         \
  X(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders)       \
  X(ICoreWebView2NavigationStartingEventArgs, get_Cancel)               \
  X(ICoreWebView2NavigationStartingEventArgs, put_Cancel)               \
  X(ICoreWebView2NavigationStartingEventArgs, get_NavigationId)         \
  X(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess)           \
  X(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus)      \
  X(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId)        \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind)      \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, get_VirtualKey)        \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventLParam)    \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, get_PhysicalKeyStatus) \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, get_Handled)           \
  X(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled)           \
  X(ICoreWebView2WebResourceRequestedEventArgs, get_Request)            \
  X(ICoreWebView2WebResourceRequestedEventArgs, get_Response)           \
  X(ICoreWebView2WebResourceRequestedEventArgs, put_Response)           \
  X(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral)            \
  X(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext)    \
  X(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind)         \
  X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke) \
  X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke)  \
  X(ICoreWebView2WebMessageReceivedEventHandler, Invoke)                \
  X(ICoreWebView2PermissionRequestedEventHandler, Invoke)               \
  X(ICoreWebView2WebResourceRequestedEventHandler, Invoke)              \
  X(ICoreWebView2NavigationStartingEventHandler, Invoke)                \
  X(ICoreWebView2NavigationCompletedEventHandler, Invoke)               \
  X(ICoreWebView2AcceleratorKeyPressedEventHandler, Invoke)             \
  X(ICoreWebView2ProcessFailedEventHandler, Invoke)                     \
  X(ICoreWebView2Environment, CreateCoreWebView2Controller)             \
  X(ICoreWebView2Environment, CreateWebResourceResponse)                \
  X(ICoreWebView2Environment, get_BrowserVersionString)                 \
  X(ICoreWebView2Environment, add_NewBrowserVersionAvailable)           \
  X(ICoreWebView2Environment, remove_NewBrowserVersionAvailable)        \
  X(ICoreWebView2Controller, get_IsVisible)                             \
  X(ICoreWebView2Controller, put_IsVisible)                             \
  X(ICoreWebView2Controller, get_Bounds)                                \
  X(ICoreWebView2Controller, put_Bounds)                                \
  X(ICoreWebView2Controller, get_ZoomFactor)                            \
  X(ICoreWebView2Controller, put_ZoomFactor)                            \
  X(ICoreWebView2Controller, add_ZoomFactorChanged)                     \
  X(ICoreWebView2Controller, remove_ZoomFactorChanged)                  \
  X(ICoreWebView2Controller, SetBoundsAndZoomFactor)                    \
  X(ICoreWebView2Controller, MoveFocus)                                 \
  X(ICoreWebView2Controller, add_MoveFocusRequested)                    \
  X(ICoreWebView2Controller, remove_MoveFocusRequested)                 \
  X(ICoreWebView2Controller, add_GotFocus)                              \
  X(ICoreWebView2Controller, remove_GotFocus)                           \
  X(ICoreWebView2Controller, add_LostFocus)                             \
  X(ICoreWebView2Controller, remove_LostFocus)                          \
  X(ICoreWebView2Controller, add_AcceleratorKeyPressed)                 \
  X(ICoreWebView2Controller, remove_AcceleratorKeyPressed)              \
  X(ICoreWebView2Controller, get_ParentWindow)                          \
  X(ICoreWebView2Controller, put_ParentWindow)                          \
  X(ICoreWebView2Controller, NotifyParentWindowPositionChanged)         \
  X(ICoreWebView2Controller, Close)                                     \
  X(ICoreWebView2Controller, get_CoreWebView2)                          \
  X(ICoreWebView2, get_Settings)                                        \
  X(ICoreWebView2, get_Source)                                          \
  X(ICoreWebView2, Navigate)                                            \
  X(ICoreWebView2, NavigateToString)                                    \
  X(ICoreWebView2, add_NavigationStarting)                              \
  X(ICoreWebView2, remove_NavigationStarting)                           \
  X(ICoreWebView2, add_ContentLoading)                                  \
  X(ICoreWebView2, remove_ContentLoading)                               \
  X(ICoreWebView2, add_SourceChanged)                                   \
  X(ICoreWebView2, remove_SourceChanged)                                \
  X(ICoreWebView2, add_HistoryChanged)                                  \
  X(ICoreWebView2, remove_HistoryChanged)                               \
  X(ICoreWebView2, add_NavigationCompleted)                             \
  X(ICoreWebView2, remove_NavigationCompleted)                          \
  X(ICoreWebView2, add_FrameNavigationStarting)                         \
  X(ICoreWebView2, remove_FrameNavigationStarting)                      \
  X(ICoreWebView2, add_FrameNavigationCompleted)                        \
  X(ICoreWebView2, remove_FrameNavigationCompleted)                     \
  X(ICoreWebView2, add_ScriptDialogOpening)                             \
  X(ICoreWebView2, remove_ScriptDialogOpening)                          \
  X(ICoreWebView2, add_PermissionRequested)                             \
  X(ICoreWebView2, remove_PermissionRequested)                          \
  X(ICoreWebView2, add_ProcessFailed)                                   \
  X(ICoreWebView2, remove_ProcessFailed)                                \
  X(ICoreWebView2, AddScriptToExecuteOnDocumentCreated)                 \
  X(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated)              \
  X(ICoreWebView2, ExecuteScript)                                       \
  X(ICoreWebView2, CapturePreview)                                      \
  X(ICoreWebView2, Reload)                                              \
  X(ICoreWebView2, PostWebMessageAsJson)                                \
  X(ICoreWebView2, PostWebMessageAsString)                              \
  X(ICoreWebView2, add_WebMessageReceived)                              \
  X(ICoreWebView2, remove_WebMessageReceived)                           \
  X(ICoreWebView2, CallDevToolsProtocolMethod)                          \
  X(ICoreWebView2, get_BrowserProcessId)                                \
  X(ICoreWebView2, get_CanGoBack)                                       \
  X(ICoreWebView2, get_CanGoForward)                                    \
  X(ICoreWebView2, GoBack)                                              \
  X(ICoreWebView2, GoForward)                                           \
  X(ICoreWebView2, GetDevToolsProtocolEventReceiver)                    \
  X(ICoreWebView2, Stop)                                                \
  X(ICoreWebView2, add_NewWindowRequested)                              \
  X(ICoreWebView2, remove_NewWindowRequested)                           \
  X(ICoreWebView2, add_DocumentTitleChanged)                            \
  X(ICoreWebView2, remove_DocumentTitleChanged)                         \
  X(ICoreWebView2, get_DocumentTitle)                                   \
  X(ICoreWebView2, AddHostObjectToScript)                               \
  X(ICoreWebView2, RemoveHostObjectFromScript)                          \
  X(ICoreWebView2, OpenDevToolsWindow)                                  \
  X(ICoreWebView2, add_ContainsFullScreenElementChanged)                \
  X(ICoreWebView2, remove_ContainsFullScreenElementChanged)             \
  X(ICoreWebView2, get_ContainsFullScreenElement)                       \
  X(ICoreWebView2, add_WebResourceRequested)                            \
  X(ICoreWebView2, remove_WebResourceRequested)                         \
  X(ICoreWebView2, AddWebResourceRequestedFilter)                       \
  X(ICoreWebView2, RemoveWebResourceRequestedFilter)                    \
  X(ICoreWebView2, add_WindowCloseRequested)                            \
  X(ICoreWebView2, remove_WindowCloseRequested)                         \
  X(ICoreWebView2Settings, get_IsScriptEnabled)                         \
  X(ICoreWebView2Settings, put_IsScriptEnabled)                         \
  X(ICoreWebView2Settings, get_IsWebMessageEnabled)                     \
  X(ICoreWebView2Settings, put_IsWebMessageEnabled)                     \
  X(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled)          \
  X(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled)          \
  X(ICoreWebView2Settings, get_IsStatusBarEnabled)                      \
  X(ICoreWebView2Settings, put_IsStatusBarEnabled)                      \
  X(ICoreWebView2Settings, get_AreDevToolsEnabled)                      \
  X(ICoreWebView2Settings, put_AreDevToolsEnabled)                      \
  X(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled)           \
  X(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled)           \
  X(ICoreWebView2Settings, get_AreHostObjectsAllowed)                   \
  X(ICoreWebView2Settings, put_AreHostObjectsAllowed)                   \
  X(ICoreWebView2Settings, get_IsZoomControlEnabled)                    \
  X(ICoreWebView2Settings, put_IsZoomControlEnabled)                    \
  X(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled)               \
  X(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled)

#define SAME_NAME(name) TESSALUNE_SAME_TYPE(standin::name, ::name);
STANDIN_INTERFACES(SAME_NAME)
SAME_NAME(EventRegistrationToken)
SAME_NAME(COREWEBVIEW2_PERMISSION_KIND)
SAME_NAME(COREWEBVIEW2_PERMISSION_STATE)

#define SAME_IID(name) \
  static_assert(conformance::sameGuid(standin::name::iid, IID_##name), #name " does not have Microsoft's IID");
STANDIN_INTERFACES(SAME_IID)

#define SAME_PARAMETERS(name, method)                                                                    \
  static_assert(conformance::sameSignature<decltype(&standin::name::method), decltype(&::name::method)>, \
                #name "::" #method " does not take the parameters Microsoft's header gives it");
STANDIN_METHODS(SAME_PARAMETERS)

#define ENUMERATOR(name)                                                                       \
  static_assert(static_cast<std::int64_t>(standin::name) == static_cast<std::int64_t>(::name), \
                #name " does not have Microsoft's value");
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_CAMERA)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS)
ENUMERATOR(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ)
ENUMERATOR(COREWEBVIEW2_PERMISSION_STATE_DEFAULT)
ENUMERATOR(COREWEBVIEW2_PERMISSION_STATE_ALLOW)
ENUMERATOR(COREWEBVIEW2_PERMISSION_STATE_DENY)

namespace {

// The vtable slot a call through this pointer to a member goes to. In the Itanium C++ ABI, which g++
// follows for mingw-w64 too, a pointer to a virtual member function holds one more than the function's
// byte offset in the vtable, and an odd value marks it virtual; -1 for a function that is not virtual.
template <class Method>
std::ptrdiff_t slotOf(Method method) {
  struct Representation {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation representation{};
  std::memcpy(&representation, &method, sizeof representation);
  if ((representation.pointer & 1) == 0) return -1;
  return (representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct Slots {
  std::string_view method;
  std::ptrdiff_t standin;
  std::ptrdiff_t official;
};

#define SLOTS(name, method) Slots{#name "::" #method, slotOf(&standin::name::method), slotOf(&::name::method)},

TEST(StandinWebView2Declarations, EveryMethodIsInMicrosoftsSlot) {
  for (const Slots& slots : {STANDIN_METHODS(SLOTS)}) {
    EXPECT_GE(slots.official, 3) << slots.method << " is not a method of Microsoft's interface";
    EXPECT_EQ(slots.standin, slots.official) << slots.method;
  }
}

}  // namespace
// NOLINTEND(cppcoreguidelines-macro-usage)
