#pragma once
// Our own declarations of the WebView2 COM interfaces the program calls, written as explicit
// vtables. Slots we never call are kept as placeholders so that every slot we do call sits where
// the engine expects it; the static_asserts pin each one. A wrong slot would compile, link and
// then crash against the real engine. Each interface's non-virtual members forward to its slots, so
// that a call reads `view->Navigate(uri)` while the layout stays the plain vtable pointer the
// asserts and the check against Microsoft's header prove.
#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

struct EventRegistrationToken {
  std::int64_t value;
};

namespace webview2 {

inline constexpr std::size_t slot(std::size_t index) { return index * sizeof(void*); }

template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
  ULONG(STDMETHODCALLTYPE* Release)(Self*);
};

// Every WebView2 completion and event handler: IUnknown, then Invoke.
template <class... Args>
struct Handler {
  struct Vtbl {
    UnknownSlots<Handler> unknown;
    HRESULT(STDMETHODCALLTYPE* Invoke)(Handler*, Args...);
  };
  const Vtbl* lpVtbl;
};

template <class Interface>
inline constexpr GUID iidOf{};

}  // namespace webview2

using ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler =
    webview2::Handler<HRESULT, ICoreWebView2Environment*>;
using ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = webview2::Handler<HRESULT, ICoreWebView2Controller*>;
using ICoreWebView2WebMessageReceivedEventHandler =
    webview2::Handler<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ICoreWebView2PermissionRequestedEventHandler =
    webview2::Handler<ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ICoreWebView2WebResourceRequestedEventHandler =
    webview2::Handler<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ICoreWebView2NavigationCompletedEventHandler =
    webview2::Handler<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ICoreWebView2AcceleratorKeyPressedEventHandler =
    webview2::Handler<ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ICoreWebView2ProcessFailedEventHandler = webview2::Handler<ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

static_assert(offsetof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Vtbl, Invoke) == webview2::slot(3));
static_assert(offsetof(ICoreWebView2AcceleratorKeyPressedEventHandler::Vtbl, Invoke) == webview2::slot(3));
static_assert(offsetof(ICoreWebView2ProcessFailedEventHandler::Vtbl, Invoke) == webview2::slot(3));

struct ICoreWebView2Environment {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2Environment> unknown;
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(
        ICoreWebView2Environment*, HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*);
  };
  const Vtbl* lpVtbl;

  ULONG AddRef() { return lpVtbl->unknown.AddRef(this); }
  HRESULT CreateCoreWebView2Controller(HWND parentWindow,
                                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    return lpVtbl->CreateCoreWebView2Controller(this, parentWindow, handler);
  }
};
static_assert(offsetof(ICoreWebView2Environment::Vtbl, CreateCoreWebView2Controller) == webview2::slot(3));

struct ICoreWebView2Controller {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2Controller> unknown;
    void* slot3;  // get_IsVisible
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL isVisible);
    void* slot5;  // get_Bounds
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT bounds);
    void* slots7to18[12];  // zoom, focus and their events
    HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)(ICoreWebView2Controller*,
                                                          ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                          EventRegistrationToken*);
    void* slots20to22[3];  // remove_AcceleratorKeyPressed, get_ParentWindow, put_ParentWindow
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
    void* slot24;  // Close
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2** coreWebView2);
  };
  const Vtbl* lpVtbl;

  ULONG AddRef() { return lpVtbl->unknown.AddRef(this); }
  HRESULT put_IsVisible(BOOL isVisible) { return lpVtbl->put_IsVisible(this, isVisible); }
  HRESULT put_Bounds(RECT bounds) { return lpVtbl->put_Bounds(this, bounds); }
  HRESULT add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                    EventRegistrationToken* token) {
    return lpVtbl->add_AcceleratorKeyPressed(this, handler, token);
  }
  HRESULT NotifyParentWindowPositionChanged() { return lpVtbl->NotifyParentWindowPositionChanged(this); }
  HRESULT get_CoreWebView2(ICoreWebView2** coreWebView2) { return lpVtbl->get_CoreWebView2(this, coreWebView2); }
};
static_assert(offsetof(ICoreWebView2Controller::Vtbl, put_IsVisible) == webview2::slot(4));
static_assert(offsetof(ICoreWebView2Controller::Vtbl, put_Bounds) == webview2::slot(6));
static_assert(offsetof(ICoreWebView2Controller::Vtbl, add_AcceleratorKeyPressed) == webview2::slot(19));
static_assert(offsetof(ICoreWebView2Controller::Vtbl, NotifyParentWindowPositionChanged) == webview2::slot(23));
static_assert(offsetof(ICoreWebView2Controller::Vtbl, get_CoreWebView2) == webview2::slot(25));

struct ICoreWebView2 {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2*, ICoreWebView2Settings** settings);
    void* slot4;  // get_Source
    HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR uri);
    void* slots6to14[9];  // NavigateToString, navigation and history events
    HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)(ICoreWebView2*, ICoreWebView2NavigationCompletedEventHandler*,
                                                        EventRegistrationToken*);
    void* slots16to22[7];  // frame navigation and script dialog events, remove_NavigationCompleted
    HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)(ICoreWebView2*, ICoreWebView2PermissionRequestedEventHandler*,
                                                        EventRegistrationToken*);
    void* slot24;  // remove_PermissionRequested
    HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler*,
                                                  EventRegistrationToken*);
    void* slot26;  // remove_ProcessFailed
    HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(ICoreWebView2*, LPCWSTR javaScript,
                                                                    IUnknown* completedHandler);
    void* slot28;  // RemoveScriptToExecuteOnDocumentCreated
    HRESULT(STDMETHODCALLTYPE* ExecuteScript)(ICoreWebView2*, LPCWSTR javaScript, IUnknown* completedHandler);
    void* slot30;  // CapturePreview
    HRESULT(STDMETHODCALLTYPE* Reload)(ICoreWebView2*);
    void* slot32;  // PostWebMessageAsJson
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(ICoreWebView2*, LPCWSTR webMessageAsString);
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler*,
                                                       EventRegistrationToken*);
    void* slots35to54[20];  // remove_WebMessageReceived ... get_ContainsFullScreenElement
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler*,
                                                         EventRegistrationToken*);
  };
  const Vtbl* lpVtbl;

  ULONG AddRef() { return lpVtbl->unknown.AddRef(this); }
  HRESULT get_Settings(ICoreWebView2Settings** settings) { return lpVtbl->get_Settings(this, settings); }
  HRESULT Navigate(LPCWSTR uri) { return lpVtbl->Navigate(this, uri); }
  HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                  EventRegistrationToken* token) {
    return lpVtbl->add_NavigationCompleted(this, handler, token);
  }
  HRESULT add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                  EventRegistrationToken* token) {
    return lpVtbl->add_PermissionRequested(this, handler, token);
  }
  HRESULT add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
    return lpVtbl->add_ProcessFailed(this, handler, token);
  }
  HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, IUnknown* completedHandler) {
    return lpVtbl->AddScriptToExecuteOnDocumentCreated(this, javaScript, completedHandler);
  }
  HRESULT ExecuteScript(LPCWSTR javaScript, IUnknown* completedHandler) {
    return lpVtbl->ExecuteScript(this, javaScript, completedHandler);
  }
  HRESULT Reload() { return lpVtbl->Reload(this); }
  HRESULT PostWebMessageAsString(LPCWSTR webMessageAsString) {
    return lpVtbl->PostWebMessageAsString(this, webMessageAsString);
  }
  HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) {
    return lpVtbl->add_WebMessageReceived(this, handler, token);
  }
  HRESULT add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                   EventRegistrationToken* token) {
    return lpVtbl->add_WebResourceRequested(this, handler, token);
  }
};
static_assert(offsetof(ICoreWebView2::Vtbl, get_Settings) == webview2::slot(3));
static_assert(offsetof(ICoreWebView2::Vtbl, Navigate) == webview2::slot(5));
static_assert(offsetof(ICoreWebView2::Vtbl, add_NavigationCompleted) == webview2::slot(15));
static_assert(offsetof(ICoreWebView2::Vtbl, add_PermissionRequested) == webview2::slot(23));
static_assert(offsetof(ICoreWebView2::Vtbl, add_ProcessFailed) == webview2::slot(25));
static_assert(offsetof(ICoreWebView2::Vtbl, AddScriptToExecuteOnDocumentCreated) == webview2::slot(27));
static_assert(offsetof(ICoreWebView2::Vtbl, ExecuteScript) == webview2::slot(29));
static_assert(offsetof(ICoreWebView2::Vtbl, Reload) == webview2::slot(31));
static_assert(offsetof(ICoreWebView2::Vtbl, PostWebMessageAsString) == webview2::slot(33));
static_assert(offsetof(ICoreWebView2::Vtbl, add_WebMessageReceived) == webview2::slot(34));
static_assert(offsetof(ICoreWebView2::Vtbl, add_WebResourceRequested) == webview2::slot(55));

struct ICoreWebView2Settings {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2Settings> unknown;
    void* slots3to11[9];  // script, web message, script dialog and status bar settings, get_AreDevToolsEnabled
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL enabled);
    void* slot13;  // get_AreDefaultContextMenusEnabled
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings*, BOOL enabled);
  };
  const Vtbl* lpVtbl;

  ULONG Release() { return lpVtbl->unknown.Release(this); }
  HRESULT put_AreDevToolsEnabled(BOOL enabled) { return lpVtbl->put_AreDevToolsEnabled(this, enabled); }
  HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) {
    return lpVtbl->put_AreDefaultContextMenusEnabled(this, enabled);
  }
};
static_assert(offsetof(ICoreWebView2Settings::Vtbl, put_AreDevToolsEnabled) == webview2::slot(12));
static_assert(offsetof(ICoreWebView2Settings::Vtbl, put_AreDefaultContextMenusEnabled) == webview2::slot(14));

struct ICoreWebView2WebMessageReceivedEventArgs {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2WebMessageReceivedEventArgs> unknown;
    void* slots3to4[2];  // get_Source, get_WebMessageAsJson
    // Fails when the page posted something other than a string.
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs*,
                                                         LPWSTR* webMessageAsString);
  };
  const Vtbl* lpVtbl;

  HRESULT TryGetWebMessageAsString(LPWSTR* webMessageAsString) {
    return lpVtbl->TryGetWebMessageAsString(this, webMessageAsString);
  }
};
static_assert(offsetof(ICoreWebView2WebMessageReceivedEventArgs::Vtbl, TryGetWebMessageAsString) == webview2::slot(5));

// 32-bit values; newer engines send kinds beyond those named here.
enum COREWEBVIEW2_PERMISSION_KIND : std::int32_t {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
};
enum COREWEBVIEW2_PERMISSION_STATE : std::int32_t {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
};

struct ICoreWebView2PermissionRequestedEventArgs {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2PermissionRequestedEventArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2PermissionRequestedEventArgs*, LPWSTR* uri);
    HRESULT(STDMETHODCALLTYPE* get_PermissionKind)(ICoreWebView2PermissionRequestedEventArgs*,
                                                   COREWEBVIEW2_PERMISSION_KIND* kind);
    void* slots5to6[2];  // get_IsUserInitiated, get_State
    HRESULT(STDMETHODCALLTYPE* put_State)(ICoreWebView2PermissionRequestedEventArgs*,
                                          COREWEBVIEW2_PERMISSION_STATE state);
  };
  const Vtbl* lpVtbl;

  HRESULT get_Uri(LPWSTR* uri) { return lpVtbl->get_Uri(this, uri); }
  HRESULT get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) { return lpVtbl->get_PermissionKind(this, kind); }
  HRESULT put_State(COREWEBVIEW2_PERMISSION_STATE state) { return lpVtbl->put_State(this, state); }
};
static_assert(offsetof(ICoreWebView2PermissionRequestedEventArgs::Vtbl, get_Uri) == webview2::slot(3));
static_assert(offsetof(ICoreWebView2PermissionRequestedEventArgs::Vtbl, get_PermissionKind) == webview2::slot(4));
static_assert(offsetof(ICoreWebView2PermissionRequestedEventArgs::Vtbl, put_State) == webview2::slot(7));
static_assert(sizeof(COREWEBVIEW2_PERMISSION_KIND) == 4 && sizeof(COREWEBVIEW2_PERMISSION_STATE) == 4);

// 32 bits; newer engines send kinds beyond those named here.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

struct ICoreWebView2ProcessFailedEventArgs {
  struct Vtbl {
    webview2::UnknownSlots<ICoreWebView2ProcessFailedEventArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ICoreWebView2ProcessFailedEventArgs*,
                                                      COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
  };
  const Vtbl* lpVtbl;

  HRESULT get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    return lpVtbl->get_ProcessFailedKind(this, kind);
  }
};
static_assert(offsetof(ICoreWebView2ProcessFailedEventArgs::Vtbl, get_ProcessFailedKind) == webview2::slot(3));
static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);

// The loader's one entry point that the program calls.
using CreateCoreWebView2EnvironmentWithOptionsFunction = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

namespace webview2 {

template <>
inline constexpr GUID iidOf<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
template <>
inline constexpr GUID iidOf<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
template <>
inline constexpr GUID iidOf<ICoreWebView2WebMessageReceivedEventHandler>{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
template <>
inline constexpr GUID iidOf<ICoreWebView2PermissionRequestedEventHandler>{
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
template <>
inline constexpr GUID iidOf<ICoreWebView2WebResourceRequestedEventHandler>{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
template <>
inline constexpr GUID iidOf<ICoreWebView2NavigationCompletedEventHandler>{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
template <>
inline constexpr GUID iidOf<ICoreWebView2AcceleratorKeyPressedEventHandler>{
    0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
template <>
inline constexpr GUID iidOf<ICoreWebView2ProcessFailedEventHandler>{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

}  // namespace webview2
