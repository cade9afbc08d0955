// The stand-in engine's own declarations of the WebView2 interfaces, written independently of the
// program's so that a slot mistake on either side shows up as a mismatch between the two.
// Every slot is present, in order; the number in each comment is the vtable slot.
#pragma once

#include <cstdint>

#include <windows.h>
#include <oaidl.h>
#include <objbase.h>

namespace standin {

struct EventRegistrationToken {
  int64_t value;
};
static_assert(sizeof(EventRegistrationToken) == 8);
static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4);

enum COREWEBVIEW2_PERMISSION_KIND : int32_t {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
};

enum COREWEBVIEW2_PERMISSION_STATE : int32_t {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Enums the program never passes are plain 32-bit integers here.
using Enum32 = int32_t;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;

// COM interfaces have no virtual destructor: it would add a vtable slot that the other side does not
// have. Their objects end through Release.
// NOLINTBEGIN(cppcoreguidelines-virtual-class-destructor)

// Event arguments.

struct ICoreWebView2Deferral : IUnknown {
  static constexpr GUID iid{0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
  virtual HRESULT __stdcall Complete() = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  virtual HRESULT __stdcall get_Source(LPWSTR* source) = 0;              // 3
  virtual HRESULT __stdcall get_WebMessageAsJson(LPWSTR* json) = 0;      // 4
  virtual HRESULT __stdcall TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr GUID iid{0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
  virtual HRESULT __stdcall get_Uri(LPWSTR* uri) = 0;                                    // 3
  virtual HRESULT __stdcall get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) = 0;  // 4
  virtual HRESULT __stdcall get_IsUserInitiated(BOOL* userInitiated) = 0;                // 5
  virtual HRESULT __stdcall get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;         // 6
  virtual HRESULT __stdcall put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;          // 7
  virtual HRESULT __stdcall GetDeferral(ICoreWebView2Deferral** deferral) = 0;           // 8
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT __stdcall get_Uri(LPWSTR* uri) = 0;                           // 3
  virtual HRESULT __stdcall get_IsUserInitiated(BOOL* userInitiated) = 0;       // 4
  virtual HRESULT __stdcall get_IsRedirected(BOOL* redirected) = 0;             // 5
  virtual HRESULT __stdcall get_RequestHeaders(IUnknown** requestHeaders) = 0;  // 6
  virtual HRESULT __stdcall get_Cancel(BOOL* cancel) = 0;                       // 7
  virtual HRESULT __stdcall put_Cancel(BOOL cancel) = 0;                        // 8
  virtual HRESULT __stdcall get_NavigationId(UINT64* id) = 0;                   // 9
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID iid{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT __stdcall get_IsSuccess(BOOL* success) = 0;        // 3
  virtual HRESULT __stdcall get_WebErrorStatus(Enum32* status) = 0;  // 4
  virtual HRESULT __stdcall get_NavigationId(UINT64* id) = 0;        // 5
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  static constexpr GUID iid{0x9f760f8a, 0xfb79, 0x42be, {0x99, 0x90, 0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7}};
  virtual HRESULT __stdcall get_KeyEventKind(Enum32* kind) = 0;       // 3
  virtual HRESULT __stdcall get_VirtualKey(UINT* key) = 0;            // 4
  virtual HRESULT __stdcall get_KeyEventLParam(INT* lParam) = 0;      // 5
  virtual HRESULT __stdcall get_PhysicalKeyStatus(void* status) = 0;  // 6
  virtual HRESULT __stdcall get_Handled(BOOL* handled) = 0;           // 7
  virtual HRESULT __stdcall put_Handled(BOOL handled) = 0;            // 8
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT __stdcall get_Request(IUnknown** request) = 0;                // 3
  virtual HRESULT __stdcall get_Response(IUnknown** response) = 0;              // 4
  virtual HRESULT __stdcall put_Response(IUnknown* response) = 0;               // 5
  virtual HRESULT __stdcall GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 6
  virtual HRESULT __stdcall get_ResourceContext(Enum32* context) = 0;           // 7
};

// The kind is any 32-bit value: 0 browser process exited, 1 render process exited, 2 render process
// unresponsive, and further kinds after those.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid{0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  virtual HRESULT __stdcall get_ProcessFailedKind(Enum32* kind) = 0;  // 3
};

// Handlers: the program implements these; the stand-in only calls them.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT __stdcall Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;  // 3
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT __stdcall Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID iid{0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID iid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;  // 3
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID iid{0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  static constexpr GUID iid{0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
  virtual HRESULT __stdcall Invoke(ICoreWebView2Controller* sender,
                                   ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;  // 3
};

// Engine objects: the stand-in implements these.

struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT __stdcall CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  virtual HRESULT __stdcall CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                      LPCWSTR headers, IUnknown** response) = 0;                   // 4
  virtual HRESULT __stdcall get_BrowserVersionString(LPWSTR* versionInfo) = 0;                                     // 5
  virtual HRESULT __stdcall add_NewBrowserVersionAvailable(IUnknown* handler, EventRegistrationToken* token) = 0;  // 6
  virtual HRESULT __stdcall remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;                   // 7
};

struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  virtual HRESULT __stdcall get_IsVisible(BOOL* isVisible) = 0;                                            // 3
  virtual HRESULT __stdcall put_IsVisible(BOOL isVisible) = 0;                                             // 4
  virtual HRESULT __stdcall get_Bounds(RECT* bounds) = 0;                                                  // 5
  virtual HRESULT __stdcall put_Bounds(RECT bounds) = 0;                                                   // 6
  virtual HRESULT __stdcall get_ZoomFactor(double* zoomFactor) = 0;                                        // 7
  virtual HRESULT __stdcall put_ZoomFactor(double zoomFactor) = 0;                                         // 8
  virtual HRESULT __stdcall add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;   // 9
  virtual HRESULT __stdcall remove_ZoomFactorChanged(EventRegistrationToken token) = 0;                    // 10
  virtual HRESULT __stdcall SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;                    // 11
  virtual HRESULT __stdcall MoveFocus(Enum32 reason) = 0;                                                  // 12
  virtual HRESULT __stdcall add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT __stdcall remove_MoveFocusRequested(EventRegistrationToken token) = 0;                   // 14
  virtual HRESULT __stdcall add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;            // 15
  virtual HRESULT __stdcall remove_GotFocus(EventRegistrationToken token) = 0;                             // 16
  virtual HRESULT __stdcall add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;           // 17
  virtual HRESULT __stdcall remove_LostFocus(EventRegistrationToken token) = 0;                            // 18
  virtual HRESULT __stdcall add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;    // 19
  virtual HRESULT __stdcall remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT __stdcall get_ParentWindow(HWND* parentWindow) = 0;                        // 21
  virtual HRESULT __stdcall put_ParentWindow(HWND parentWindow) = 0;                         // 22
  virtual HRESULT __stdcall NotifyParentWindowPositionChanged() = 0;                         // 23
  virtual HRESULT __stdcall Close() = 0;                                                     // 24
  virtual HRESULT __stdcall get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;              // 25
};

struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT __stdcall get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT __stdcall get_Source(LPWSTR* uri) = 0;                         // 4
  virtual HRESULT __stdcall Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT __stdcall NavigateToString(LPCWSTR htmlContent) = 0;           // 6
  virtual HRESULT __stdcall add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) = 0;                 // 7
  virtual HRESULT __stdcall remove_NavigationStarting(EventRegistrationToken token) = 0;               // 8
  virtual HRESULT __stdcall add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;  // 9
  virtual HRESULT __stdcall remove_ContentLoading(EventRegistrationToken token) = 0;                   // 10
  virtual HRESULT __stdcall add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;   // 11
  virtual HRESULT __stdcall remove_SourceChanged(EventRegistrationToken token) = 0;                    // 12
  virtual HRESULT __stdcall add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT __stdcall remove_HistoryChanged(EventRegistrationToken token) = 0;                   // 14
  virtual HRESULT __stdcall add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) = 0;                          // 15
  virtual HRESULT __stdcall remove_NavigationCompleted(EventRegistrationToken token) = 0;                        // 16
  virtual HRESULT __stdcall add_FrameNavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;   // 17
  virtual HRESULT __stdcall remove_FrameNavigationStarting(EventRegistrationToken token) = 0;                    // 18
  virtual HRESULT __stdcall add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT __stdcall remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;                   // 20
  virtual HRESULT __stdcall add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;       // 21
  virtual HRESULT __stdcall remove_ScriptDialogOpening(EventRegistrationToken token) = 0;                        // 22
  virtual HRESULT __stdcall add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) = 0;    // 23
  virtual HRESULT __stdcall remove_PermissionRequested(EventRegistrationToken token) = 0;  // 24
  virtual HRESULT __stdcall add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) = 0;                             // 25
  virtual HRESULT __stdcall remove_ProcessFailed(EventRegistrationToken token) = 0;                           // 26
  virtual HRESULT __stdcall AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, IUnknown* handler) = 0;   // 27
  virtual HRESULT __stdcall RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;                           // 28
  virtual HRESULT __stdcall ExecuteScript(LPCWSTR javaScript, IUnknown* handler) = 0;                         // 29
  virtual HRESULT __stdcall CapturePreview(Enum32 imageFormat, IStream* imageStream, IUnknown* handler) = 0;  // 30
  virtual HRESULT __stdcall Reload() = 0;                                                                     // 31
  virtual HRESULT __stdcall PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;                               // 32
  virtual HRESULT __stdcall PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;                           // 33
  virtual HRESULT __stdcall add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) = 0;    // 34
  virtual HRESULT __stdcall remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
  virtual HRESULT __stdcall CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson,
                                                       IUnknown* handler) = 0;                               // 36
  virtual HRESULT __stdcall get_BrowserProcessId(UINT32* value) = 0;                                         // 37
  virtual HRESULT __stdcall get_CanGoBack(BOOL* canGoBack) = 0;                                              // 38
  virtual HRESULT __stdcall get_CanGoForward(BOOL* canGoForward) = 0;                                        // 39
  virtual HRESULT __stdcall GoBack() = 0;                                                                    // 40
  virtual HRESULT __stdcall GoForward() = 0;                                                                 // 41
  virtual HRESULT __stdcall GetDevToolsProtocolEventReceiver(LPCWSTR eventName, IUnknown** receiver) = 0;    // 42
  virtual HRESULT __stdcall Stop() = 0;                                                                      // 43
  virtual HRESULT __stdcall add_NewWindowRequested(IUnknown* handler, EventRegistrationToken* token) = 0;    // 44
  virtual HRESULT __stdcall remove_NewWindowRequested(EventRegistrationToken token) = 0;                     // 45
  virtual HRESULT __stdcall add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;  // 46
  virtual HRESULT __stdcall remove_DocumentTitleChanged(EventRegistrationToken token) = 0;                   // 47
  virtual HRESULT __stdcall get_DocumentTitle(LPWSTR* title) = 0;                                            // 48
  virtual HRESULT __stdcall AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;                        // 49
  virtual HRESULT __stdcall RemoveHostObjectFromScript(LPCWSTR name) = 0;                                    // 50
  virtual HRESULT __stdcall OpenDevToolsWindow() = 0;                                                        // 51
  virtual HRESULT __stdcall add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                 EventRegistrationToken* token) = 0;    // 52
  virtual HRESULT __stdcall remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;  // 53
  virtual HRESULT __stdcall get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;         // 54
  virtual HRESULT __stdcall add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;                     // 55
  virtual HRESULT __stdcall remove_WebResourceRequested(EventRegistrationToken token) = 0;                   // 56
  virtual HRESULT __stdcall AddWebResourceRequestedFilter(LPCWSTR uri, Enum32 resourceContext) = 0;          // 57
  virtual HRESULT __stdcall RemoveWebResourceRequestedFilter(LPCWSTR uri, Enum32 resourceContext) = 0;       // 58
  virtual HRESULT __stdcall add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;  // 59
  virtual HRESULT __stdcall remove_WindowCloseRequested(EventRegistrationToken token) = 0;                   // 60
};

struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  virtual HRESULT __stdcall get_IsScriptEnabled(BOOL* value) = 0;                 // 3
  virtual HRESULT __stdcall put_IsScriptEnabled(BOOL value) = 0;                  // 4
  virtual HRESULT __stdcall get_IsWebMessageEnabled(BOOL* value) = 0;             // 5
  virtual HRESULT __stdcall put_IsWebMessageEnabled(BOOL value) = 0;              // 6
  virtual HRESULT __stdcall get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;  // 7
  virtual HRESULT __stdcall put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;   // 8
  virtual HRESULT __stdcall get_IsStatusBarEnabled(BOOL* value) = 0;              // 9
  virtual HRESULT __stdcall put_IsStatusBarEnabled(BOOL value) = 0;               // 10
  virtual HRESULT __stdcall get_AreDevToolsEnabled(BOOL* value) = 0;              // 11
  virtual HRESULT __stdcall put_AreDevToolsEnabled(BOOL value) = 0;               // 12
  virtual HRESULT __stdcall get_AreDefaultContextMenusEnabled(BOOL* value) = 0;   // 13
  virtual HRESULT __stdcall put_AreDefaultContextMenusEnabled(BOOL value) = 0;    // 14
  virtual HRESULT __stdcall get_AreHostObjectsAllowed(BOOL* value) = 0;           // 15
  virtual HRESULT __stdcall put_AreHostObjectsAllowed(BOOL value) = 0;            // 16
  virtual HRESULT __stdcall get_IsZoomControlEnabled(BOOL* value) = 0;            // 17
  virtual HRESULT __stdcall put_IsZoomControlEnabled(BOOL value) = 0;             // 18
  virtual HRESULT __stdcall get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;       // 19
  virtual HRESULT __stdcall put_IsBuiltInErrorPageEnabled(BOOL value) = 0;        // 20
};

// NOLINTEND(cppcoreguidelines-virtual-class-destructor)

}  // namespace standin
