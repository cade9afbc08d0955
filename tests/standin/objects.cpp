#include "tests/standin/objects.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/standin/chromium_link.h"
#include "tests/standin/com_object.h"
#include "tests/standin/engine.h"
#include "tests/standin/held_handlers.h"
#include "tests/standin/visibility.h"
#include "tests/support/json_string.h"

// Methods the program has no business calling: they say so in the trace and fail. A macro, since
// only the preprocessor can declare a method and name it in the trace.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define STANDIN_UNEXPECTED(method, ...) \
  HRESULT __stdcall method(__VA_ARGS__) override { return unexpected(#method); }

namespace standin {
namespace {

constexpr const wchar_t* viewClass = L"TessaluneStandinView";
// How much of the page's traffic with the host the view area keeps on show.
constexpr size_t shownLines = 18;
constexpr size_t shownWidth = 160;
// How often an open modal loop looks for the script it waits for.
constexpr unsigned modalPollMs = 20;

struct View;
void paintView(HWND area, const View* view);
// True when the view is Chromium's, which takes the message.
bool forwardInput(const View* view, UINT message, WPARAM wparam, LPARAM lparam);

// The view area paints the address it was last sent to and the page's latest calls, echoes and
// replies, so a screenshot (or a person running the shell without the WebView2 Runtime) sees the
// shell at work; backed by Chromium, it paints Chromium's frames of the page and passes a person's
// clicks and typing on to it.
LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paintView(window, reinterpret_cast<const View*>(GetWindowLongPtrW(window, GWLP_USERDATA))); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_CHAR:
      if (forwardInput(reinterpret_cast<const View*>(GetWindowLongPtrW(window, GWLP_USERDATA)), message, wparam,
                       lparam)) {
        return 0;
      }
      [[fallthrough]];
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND createViewArea(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = viewProcedure;
    windowClass.hInstance = thisModule();
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.lpszClassName = viewClass;
    return RegisterClassExW(&windowClass);
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, viewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                         thisModule(), nullptr);
}

// What a failing call hands over: nothing, or what it left behind when the scenario says so.
template <class Interface>
Interface* leftOnFailure(const char* call) {
  return scenario().failuresFillOut ? leftBehind<Interface>(call) : nullptr;
}

// The program's top-level window on this thread, for closing it before any engine object knows it.
HWND programWindow() {
  const std::vector<HWND> windows = threadWindows(L"webview");
  return windows.empty() ? nullptr : windows.front();
}

void closeProgramWindow(const char* key, Closing how) {
  if (const HWND window = programWindow()) {
    closeWindow(window, how);
  } else {
    reportError(std::string(key) + ": no window of class webview on this thread");
  }
}

// Runs one of the start's completions from the program's loop, as schedule does, closing the
// program's window around it when close_during_start names one of its two moments: with the
// completion already queued, so that the loop reaches it after the close; or as soon as its handler
// has returned, in the same turn.
void complete(std::function<void()> completion, unsigned delayMs, CloseDuringStart queued, CloseDuringStart completed) {
  const std::optional<CloseDuringStart> close = scenario().closeDuringStart;
  if (close == queued) {
    schedule(
        [completion = std::move(completion)] {
          schedule(completion, 0);
          closeProgramWindow("close_during_start", Closing::sent);
        },
        delayMs);
    return;
  }
  schedule(
      [completion = std::move(completion), closeAfter = close == completed] {
        completion();
        if (closeAfter) closeProgramWindow("close_during_start", Closing::sent);
      },
      delayMs);
}

// A modal loop the stand-in has opened on the UI thread, and how it went.
struct ModalLoop {
  Then kind;
  ULONGLONG opened;
  unsigned scriptsInside = 0;
  const char* endedBy = "itself";  // until the stand-in ends it: the loop returned on its own
};

const char* nameOf(Then then) {
  switch (then) {
    case Then::messageBox: return "message_box";
    case Then::moveLoop: return "move_loop";
    case Then::closeWindow: return "close_window";
  }
  return "?";
}

// What the controller and its core view share: the windows, the program's event handlers, and
// what the page has been doing.
struct View {
  explicit View(HWND parentWindow)
      : parent(parentWindow), area(createViewArea(parentWindow)), chromium(ChromiumLink::connectIfAsked(area)) {
    if (area) SetWindowLongPtrW(area, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    letGoHandlers(this);
    if (area) DestroyWindow(area);
  }

  template <class Handler>
  HRESULT add(const char* call, Handler* handler, EventRegistrationToken* token, std::vector<Ref<Handler>>& into) {
    if (!onUiThread(call)) return RPC_E_WRONG_THREAD;
    if (closed) return refuseClosed(call);
    trace(JsonLine().text("call", call).flag("handlerAnswers", answersOwnIid(handler)));
    if (!handler || !token) return E_POINTER;
    into.emplace_back(handler);
    holdHandler(this, handler, call);
    token->value = nextToken++;
    return S_OK;
  }

  HWND top() const { return GetAncestor(parent, GA_ROOT); }

  // After the browser process exited the view is closed: every method fails with ERROR_INVALID_STATE
  // and does nothing ("ICoreWebView2Controller::Close": most methods fail; the code users see in
  // WebView2Feedback #338, #3750, #511, #1767, #974). Not a fault of the program's in itself.
  static HRESULT refuseClosed(const char* call) {
    constexpr HRESULT invalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    trace(JsonLine().text("call", call).flag("closed", true).hex("result", static_cast<uint32_t>(invalidState)));
    return invalidState;
  }

  // For good: every method fails from then on, and the view lets go of every handler and never calls
  // one again ("ICoreWebView2Controller::Close": the WebView releases its references to the event
  // handlers).
  void close() {
    closed = true;
    navigating = false;
    letGoHandlers(this);
    webMessageHandlers.clear();
    permissionHandlers.clear();
    webResourceHandlers.clear();
    navigationHandlers.clear();
    acceleratorHandlers.clear();
    processFailedHandlers.clear();
    navigationStartingHandlers.clear();
  }

  // One line of the page's traffic: who talks to whom, and what.
  void show(const wchar_t* who, std::wstring_view what) {
    std::wstring shown(what.substr(0, shownWidth));
    if (what.size() > shownWidth) shown += L"\u2026";
    traffic.push_back({who, std::move(shown)});
    if (traffic.size() > shownLines) traffic.pop_front();
    if (area) InvalidateRect(area, nullptr, FALSE);
  }

  HWND parent;
  HWND area;
  // Set when the view is backed by a headless Chromium; the scripted page events still play.
  std::unique_ptr<ChromiumLink> chromium;
  std::vector<Ref<ICoreWebView2WebMessageReceivedEventHandler>> webMessageHandlers;
  std::vector<Ref<ICoreWebView2PermissionRequestedEventHandler>> permissionHandlers;
  std::vector<Ref<ICoreWebView2WebResourceRequestedEventHandler>> webResourceHandlers;
  std::vector<Ref<ICoreWebView2NavigationCompletedEventHandler>> navigationHandlers;
  std::vector<Ref<ICoreWebView2AcceleratorKeyPressedEventHandler>> acceleratorHandlers;
  std::vector<Ref<ICoreWebView2ProcessFailedEventHandler>> processFailedHandlers;
  std::vector<Ref<ICoreWebView2NavigationStartingEventHandler>> navigationStartingHandlers;
  int64_t nextToken = 1;

  std::wstring address = L"about:blank";
  bool pageStarted = false;
  std::deque<std::pair<std::wstring, std::wstring>> traffic;
  int handlersRunning = 0;
  unsigned scripts = 0;
  std::optional<ModalLoop> modal;
  bool closed = false;     // the browser process exited, or Close was called: for good
  bool boundsSet = false;  // put_Bounds has been called: the first call is past
  // The scripted view's top-level navigations: the latest one's number, and whether it is under way
  // (from Navigate or Reload until its NavigationCompleted).
  uint64_t navigationId = 0;
  bool navigating = false;
};

void paintView(HWND area, const View* view) {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(area, &paint);
  RECT client;
  GetClientRect(area, &client);
  if (view && view->chromium && view->chromium->paint(dc, client)) {
    EndPaint(area, &paint);
    return;
  }
  const HBRUSH background = CreateSolidBrush(RGB(244, 246, 250));
  FillRect(dc, &client, background);
  DeleteObject(background);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(40, 48, 64));

  RECT header = client;
  InflateRect(&header, -24, -24);
  const std::wstring text = L"Tessalune workspace stand-in\n\n" + windowText(area);
  const int headerHeight = DrawTextW(dc, text.c_str(), -1, &header, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);

  if (view && !view->traffic.empty()) {
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading + 4;
    constexpr int whoWidth = 140;
    RECT line{client.left + 48, header.top + headerHeight + 2 * lineHeight, client.right - 48, 0};
    for (const auto& [who, what] : view->traffic) {
      line.bottom = line.top + lineHeight;
      // The page's side in blue, the host's in green.
      SetTextColor(dc, who.starts_with(L"page") ? RGB(30, 80, 170) : RGB(20, 120, 60));
      RECT column = line;
      DrawTextW(dc, who.c_str(), -1, &column, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
      column.left += whoWidth;
      DrawTextW(dc, what.c_str(), -1, &column, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      line.top = line.bottom;
    }
  }
  EndPaint(area, &paint);
}

bool forwardInput(const View* view, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!view || !view->chromium) return false;
  view->chromium->forwardInput(message, wparam, lparam);
  return true;
}

// Event arguments of a message the page posted: a string, or another JSON value.
class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::optional<std::wstring> text, std::wstring json)
      : source_(std::move(source)), text_(std::move(text)), json_(std::move(json)) {}

  HRESULT __stdcall get_Source(LPWSTR* source) override { return give("get_Source", source_, source); }
  HRESULT __stdcall get_WebMessageAsJson(LPWSTR* json) override { return give("get_WebMessageAsJson", json_, json); }
  HRESULT __stdcall TryGetWebMessageAsString(LPWSTR* text) override {
    if (!onUiThread("TryGetWebMessageAsString")) return RPC_E_WRONG_THREAD;
    if (!text) return E_POINTER;
    if (!text_) {
      JsonLine line;
      line.text("call", "TryGetWebMessageAsString");
      if (scenario().failuresFillOut) {
        *text = leftString("TryGetWebMessageAsString");
        line.flag("leftPointer", true);
      } else {
        *text = nullptr;
        line.null("string");
      }
      trace(line.hex("result", E_INVALIDARG));
      return E_INVALIDARG;
    }
    return give("TryGetWebMessageAsString", *text_, text);
  }

 private:
  static HRESULT give(const char* call, std::wstring_view value, LPWSTR* out) {
    if (!onUiThread(call)) return RPC_E_WRONG_THREAD;
    if (!out) return E_POINTER;
    *out = handOut(call, value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring source_;
  std::optional<std::wstring> text_;
  std::wstring json_;
};

const wchar_t* permissionName(int32_t kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return L"microphone";
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return L"camera";
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return L"location";
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return L"notifications";
    case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS: return L"other sensors";
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return L"clipboard read";
    default: return L"another kind";
  }
}

const wchar_t* stateName(int32_t state) {
  switch (state) {
    case COREWEBVIEW2_PERMISSION_STATE_DEFAULT: return L"default handling";
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW: return L"allow";
    case COREWEBVIEW2_PERMISSION_STATE_DENY: return L"deny";
    default: return L"an unknown state";
  }
}

class PermissionArgs final : public ComObject<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(std::shared_ptr<View> view, int32_t kind, std::wstring address)
      : view_(std::move(view)), kind_(kind), address_(std::move(address)) {}

  HRESULT __stdcall get_Uri(LPWSTR* uri) override {
    if (!onUiThread("get_Uri")) return RPC_E_WRONG_THREAD;
    if (!uri) return E_POINTER;
    *uri = handOut("get_Uri", address_);
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT __stdcall get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (!onUiThread("get_PermissionKind")) return RPC_E_WRONG_THREAD;
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_);
    return S_OK;
  }
  HRESULT __stdcall get_IsUserInitiated(BOOL* userInitiated) override {
    if (!onUiThread("get_IsUserInitiated")) return RPC_E_WRONG_THREAD;
    if (!userInitiated) return E_POINTER;
    *userInitiated = TRUE;
    return S_OK;
  }
  HRESULT __stdcall get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (!onUiThread("get_State")) return RPC_E_WRONG_THREAD;
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT __stdcall put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    if (!onUiThread("put_State")) return RPC_E_WRONG_THREAD;
    trace(
        JsonLine().text("call", "put_State").number("state", state).flag("insideHandler", view_->handlersRunning > 0));
    // Without a deferral the page's request is settled with the state set when the handlers
    // returned: a later answer is lost ("ICoreWebView2PermissionRequestedEventArgs"; "Threading model
    // for WebView2 apps", Deferrals). What the late call returns is the engine's choice; S_OK here.
    if (settled_) {
      violation("permissionStateAfterHandler", "put_State");
      return S_OK;
    }
    view_->show(L"host answers", stateName(state));
    state_ = state;
    return S_OK;
  }
  void settle() { settled_ = true; }
  STANDIN_UNEXPECTED(GetDeferral, ICoreWebView2Deferral**)

 private:
  std::shared_ptr<View> view_;
  int32_t kind_;
  std::wstring address_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool settled_ = false;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  ProcessFailedArgs(int32_t kind, HRESULT kindResult) : kind_(kind), kind_result_(kindResult) {}

  HRESULT __stdcall get_ProcessFailedKind(Enum32* kind) override {
    if (!onUiThread("get_ProcessFailedKind")) return RPC_E_WRONG_THREAD;
    if (!kind) return E_POINTER;
    if (FAILED(kind_result_)) return kind_result_;
    *kind = kind_;
    return S_OK;
  }

 private:
  int32_t kind_;
  HRESULT kind_result_;
};

const wchar_t* processName(int32_t kind) {
  switch (kind) {
    case 0: return L"the browser process exited";
    case 1: return L"the page's renderer exited: an error page shows";
    case 2: return L"the page's renderer is not responding";
    default: return L"another process failed";
  }
}

// The message boxes open on this thread that `owner` owns.
int messageBoxesOf(HWND owner) {
  int boxes = 0;
  for (const HWND box : threadWindows(messageBoxClass)) {
    if (GetWindow(box, GW_OWNER) == owner && IsWindowVisible(box)) ++boxes;
  }
  return boxes;
}

// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: a navigation cancelled, or overtaken by another.
constexpr Enum32 operationCanceled = 14;

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, uint64_t id) : uri_(std::move(uri)), id_(id) {}

  HRESULT __stdcall get_Uri(LPWSTR* uri) override {
    if (!onUiThread("get_Uri")) return RPC_E_WRONG_THREAD;
    if (!uri) return E_POINTER;
    *uri = handOut("get_Uri", uri_);
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  // Navigations the program asks for count as the user's ("ICoreWebView2NavigationStartingEventArgs").
  HRESULT __stdcall get_IsUserInitiated(BOOL* userInitiated) override {
    return give("get_IsUserInitiated", TRUE, userInitiated);
  }
  HRESULT __stdcall get_IsRedirected(BOOL* redirected) override { return give("get_IsRedirected", FALSE, redirected); }
  HRESULT __stdcall get_Cancel(BOOL* cancel) override { return give("get_Cancel", cancel_, cancel); }
  HRESULT __stdcall put_Cancel(BOOL cancel) override {
    if (!onUiThread("put_Cancel")) return RPC_E_WRONG_THREAD;
    trace(JsonLine().text("call", "put_Cancel").number("value", cancel));
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT __stdcall get_NavigationId(UINT64* id) override {
    if (!onUiThread("get_NavigationId")) return RPC_E_WRONG_THREAD;
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  STANDIN_UNEXPECTED(get_RequestHeaders, IUnknown**)

  bool cancelled() const { return cancel_ != FALSE; }

 private:
  static HRESULT give(const char* call, BOOL value, BOOL* out) {
    if (!onUiThread(call)) return RPC_E_WRONG_THREAD;
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  std::wstring uri_;
  uint64_t id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(uint64_t id, Enum32 errorStatus) : id_(id), error_status_(errorStatus) {}

  HRESULT __stdcall get_IsSuccess(BOOL* success) override {
    if (!onUiThread("get_IsSuccess")) return RPC_E_WRONG_THREAD;
    if (!success) return E_POINTER;
    *success = error_status_ == 0;
    return S_OK;
  }
  HRESULT __stdcall get_WebErrorStatus(Enum32* status) override {
    if (!onUiThread("get_WebErrorStatus")) return RPC_E_WRONG_THREAD;
    if (!status) return E_POINTER;
    *status = error_status_;
    return S_OK;
  }
  HRESULT __stdcall get_NavigationId(UINT64* id) override {
    if (!onUiThread("get_NavigationId")) return RPC_E_WRONG_THREAD;
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  uint64_t id_;
  Enum32 error_status_;
};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  explicit Settings(std::shared_ptr<View> view) : view_(std::move(view)) {}

  HRESULT __stdcall put_AreDevToolsEnabled(BOOL value) override {
    return put("put_AreDevToolsEnabled", value, scenario().devToolsResult);
  }
  HRESULT __stdcall put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("put_AreDefaultContextMenusEnabled", value, scenario().contextMenusResult);
  }

  STANDIN_UNEXPECTED(get_IsScriptEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_IsScriptEnabled, BOOL)
  STANDIN_UNEXPECTED(get_IsWebMessageEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_IsWebMessageEnabled, BOOL)
  STANDIN_UNEXPECTED(get_AreDefaultScriptDialogsEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_AreDefaultScriptDialogsEnabled, BOOL)
  STANDIN_UNEXPECTED(get_IsStatusBarEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_IsStatusBarEnabled, BOOL)
  STANDIN_UNEXPECTED(get_AreDevToolsEnabled, BOOL*)
  STANDIN_UNEXPECTED(get_AreDefaultContextMenusEnabled, BOOL*)
  STANDIN_UNEXPECTED(get_AreHostObjectsAllowed, BOOL*)
  STANDIN_UNEXPECTED(put_AreHostObjectsAllowed, BOOL)
  STANDIN_UNEXPECTED(get_IsZoomControlEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_IsZoomControlEnabled, BOOL)
  STANDIN_UNEXPECTED(get_IsBuiltInErrorPageEnabled, BOOL*)
  STANDIN_UNEXPECTED(put_IsBuiltInErrorPageEnabled, BOOL)

 private:
  HRESULT put(const char* call, BOOL value, HRESULT result) const {
    if (!onUiThread(call)) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed(call);
    trace(JsonLine().text("call", call).number("value", value).hex("result", static_cast<uint32_t>(result)));
    // The engine reads the settings when a top-level navigation starts and applies them to that
    // document: one changed after Navigate misses the page already asked for ("ICoreWebView2Settings":
    // changes made after NavigationStarting do not apply until the next top-level navigation).
    if (view_->pageStarted) violation("settingAfterNavigate", call);
    return result;
  }

  std::shared_ptr<View> view_;
};

class CoreView final : public ComObject<ICoreWebView2> {
 public:
  explicit CoreView(std::shared_ptr<View> view) : view_(std::move(view)) {
    if (!view_->chromium) return;
    view_->chromium->onMessage([this](const LinkedMessage& message) { receive(message); });
    view_->chromium->onProcessFailed([this](int32_t kind) {
      PageEvent failure;
      failure.kind = PageEvent::Kind::processFailed;
      failure.processFailedKind = kind;
      failProcess(failure);
    });
  }
  CoreView(const CoreView&) = delete;
  CoreView& operator=(const CoreView&) = delete;
  ~CoreView() override {
    if (!view_->chromium) return;
    view_->chromium->onMessage(nullptr);
    view_->chromium->onProcessFailed(nullptr);
  }

  HRESULT __stdcall get_Settings(ICoreWebView2Settings** settings) override {
    if (!onUiThread("get_Settings")) return RPC_E_WRONG_THREAD;
    if (view_->closed) {
      // A failing getter leaves nothing in its out-parameter (COM's memory management rules).
      if (settings) *settings = nullptr;
      return View::refuseClosed("get_Settings");
    }
    const HRESULT result = scenario().settingsResult;
    trace(JsonLine().text("call", "get_Settings").hex("result", static_cast<uint32_t>(result)));
    if (FAILED(result)) {
      if (settings) *settings = leftOnFailure<ICoreWebView2Settings>("get_Settings");
      return result;
    }
    return settings_.copyTo(settings);
  }

  HRESULT __stdcall Navigate(LPCWSTR uri) override {
    const ProcessMeasure navigated = measureProcess();
    if (!onUiThread("Navigate")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("Navigate");
    // The top-level window as it stands when the first page is asked for: the driver checks the
    // shell had its class, caption, style and size in place by then.
    const HWND top = GetAncestor(view_->parent, GA_ROOT);
    RECT client{};
    GetClientRect(top, &client);
    trace(withMeasure(JsonLine()
                          .text("call", "Navigate")
                          .nullable("uri", uri)
                          .text("windowClass", className(top))
                          .text("windowCaption", windowText(top))
                          .hex("windowStyle", static_cast<uint32_t>(GetWindowLongPtrW(top, GWL_STYLE)))
                          .number("clientWidth", client.right - client.left)
                          .number("clientHeight", client.bottom - client.top),
                      navigated));
    // A URI that is not absolute is refused, with no navigation ("ICoreWebView2::Navigate").
    if (!uri || std::wstring_view(uri).find(L':') == std::wstring_view::npos) return E_INVALIDARG;
    if (view_->chromium) {
      view_->chromium->navigate(uri);
    } else {
      startNavigation(uri);
    }
    view_->address = uri;
    SetWindowTextW(view_->area, uri);
    InvalidateRect(view_->area, nullptr, TRUE);
    if (const auto delay = scenario().closeAfterNavigateMs) schedule([top] { closeWindow(top); }, *delay);
    if (!view_->pageStarted) {
      view_->pageStarted = true;
      watchMessageBoxes();
      startPageEvents();
    }
    return S_OK;
  }

  HRESULT __stdcall add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                           EventRegistrationToken* token) override {
    return view_->add("add_NavigationStarting", handler, token, view_->navigationStartingHandlers);
  }
  HRESULT __stdcall add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                            EventRegistrationToken* token) override {
    return view_->add("add_NavigationCompleted", handler, token, view_->navigationHandlers);
  }
  HRESULT __stdcall add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                            EventRegistrationToken* token) override {
    return view_->add("add_PermissionRequested", handler, token, view_->permissionHandlers);
  }
  HRESULT __stdcall add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) override {
    return view_->add("add_WebMessageReceived", handler, token, view_->webMessageHandlers);
  }
  HRESULT __stdcall add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return view_->add("add_WebResourceRequested", handler, token, view_->webResourceHandlers);
  }
  HRESULT __stdcall add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                      EventRegistrationToken* token) override {
    return view_->add("add_ProcessFailed", handler, token, view_->processFailedHandlers);
  }

  HRESULT __stdcall Reload() override {
    if (!onUiThread("Reload")) return RPC_E_WRONG_THREAD;
    trace(JsonLine().text("call", "Reload").flag("insideHandler", view_->handlersRunning > 0));
    view_->show(L"host", L"reloads the page");
    // A closed view refuses, as the real one does.
    if (view_->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (view_->chromium) {
      view_->chromium->reload();
    } else {
      startNavigation(view_->address);
    }
    return S_OK;
  }

  HRESULT __stdcall AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) override {
    if (!onUiThread("AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("AddScriptToExecuteOnDocumentCreated");
    trace(JsonLine()
              .text("call", "AddScriptToExecuteOnDocumentCreated")
              .nullable("script", script)
              .presence("handler", handler));
    if (script && view_->chromium) view_->chromium->addScript(script);
    return script ? S_OK : E_INVALIDARG;
  }
  HRESULT __stdcall ExecuteScript(LPCWSTR script, IUnknown* handler) override {
    if (!onUiThread("ExecuteScript")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("ExecuteScript");
    trace(JsonLine()
              .text("call", "ExecuteScript")
              .nullable("script", script)
              .presence("handler", handler)
              .flag("insideHandler", view_->handlersRunning > 0)
              .flag("inModalLoop", view_->modal.has_value())
              .number("openBoxes", messageBoxesOf(view_->top()))
              .number("elapsedUs", elapsedUs()));
    // Mid-navigation the script is queued for the new document ("ICoreWebView2::ExecuteScript"): the
    // page that asked for it is going.
    if (view_->navigating)
      trace(JsonLine()
                .text("call", "scriptForNewDocument")
                .number("navigationId", static_cast<long long>(view_->navigationId)));
    ++view_->scripts;
    if (view_->modal) ++view_->modal->scriptsInside;
    if (script) view_->show(L"host runs", script);
    if (script && view_->chromium) view_->chromium->executeScript(script);
    if (scenario().closeAfterScripts == view_->scripts) closeWindow(view_->top());
    return script ? S_OK : E_INVALIDARG;
  }
  HRESULT __stdcall PostWebMessageAsString(LPCWSTR message) override {
    if (!onUiThread("PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("PostWebMessageAsString");
    trace(JsonLine()
              .text("call", "PostWebMessageAsString")
              .nullable("message", message)
              .flag("insideHandler", view_->handlersRunning > 0));
    // Delivered later, to whatever document is loaded then: a navigation under way discards it
    // ("ICoreWebView2::PostWebMessageAsJson": if a navigation occurs before the message is posted to
    // the page, the message is discarded).
    if (view_->navigating) {
      trace(JsonLine()
                .text("call", "webMessageDiscarded")
                .number("navigationId", static_cast<long long>(view_->navigationId)));
      return message ? S_OK : E_INVALIDARG;
    }
    if (message) view_->show(L"host \u2192 page (echo)", message);
    if (message && view_->chromium) view_->chromium->postMessage(message);
    return message ? S_OK : E_INVALIDARG;
  }

  STANDIN_UNEXPECTED(get_Source, LPWSTR*)
  STANDIN_UNEXPECTED(NavigateToString, LPCWSTR)
  STANDIN_UNEXPECTED(remove_NavigationStarting, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_ContentLoading, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_SourceChanged, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_HistoryChanged, EventRegistrationToken)
  STANDIN_UNEXPECTED(remove_NavigationCompleted, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_FrameNavigationStarting, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_FrameNavigationStarting, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_FrameNavigationCompleted, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_ScriptDialogOpening, EventRegistrationToken)
  STANDIN_UNEXPECTED(remove_PermissionRequested, EventRegistrationToken)
  STANDIN_UNEXPECTED(remove_ProcessFailed, EventRegistrationToken)
  STANDIN_UNEXPECTED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STANDIN_UNEXPECTED(CapturePreview, Enum32, IStream*, IUnknown*)
  STANDIN_UNEXPECTED(PostWebMessageAsJson, LPCWSTR)
  STANDIN_UNEXPECTED(remove_WebMessageReceived, EventRegistrationToken)
  STANDIN_UNEXPECTED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  STANDIN_UNEXPECTED(get_BrowserProcessId, UINT32*)
  STANDIN_UNEXPECTED(get_CanGoBack, BOOL*)
  STANDIN_UNEXPECTED(get_CanGoForward, BOOL*)
  STANDIN_UNEXPECTED(GoBack)
  STANDIN_UNEXPECTED(GoForward)
  STANDIN_UNEXPECTED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  STANDIN_UNEXPECTED(Stop)
  STANDIN_UNEXPECTED(add_NewWindowRequested, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_NewWindowRequested, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_DocumentTitleChanged, EventRegistrationToken)
  STANDIN_UNEXPECTED(get_DocumentTitle, LPWSTR*)
  STANDIN_UNEXPECTED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STANDIN_UNEXPECTED(RemoveHostObjectFromScript, LPCWSTR)
  STANDIN_UNEXPECTED(OpenDevToolsWindow)
  STANDIN_UNEXPECTED(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  STANDIN_UNEXPECTED(get_ContainsFullScreenElement, BOOL*)
  STANDIN_UNEXPECTED(remove_WebResourceRequested, EventRegistrationToken)
  STANDIN_UNEXPECTED(AddWebResourceRequestedFilter, LPCWSTR, Enum32)
  STANDIN_UNEXPECTED(RemoveWebResourceRequestedFilter, LPCWSTR, Enum32)
  STANDIN_UNEXPECTED(add_WindowCloseRequested, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_WindowCloseRequested, EventRegistrationToken)

 private:
  // A top-level navigation of the scripted view, for Navigate and Reload alike ("ICoreWebView2::
  // Reload": the full navigation sequence): NavigationStarting and NavigationCompleted each from a turn
  // of the program's loop, both queued now, so that the page's own events come after them. A
  // navigation started before the last one completed is overtaken: it completes as cancelled.
  void startNavigation(const std::wstring& uri) {
    const uint64_t id = ++view_->navigationId;
    view_->navigating = true;
    const auto starting = std::make_shared<Ref<NavigationStartingArgs>>();
    schedule([self = Ref<CoreView>(this), uri, id, starting] { *starting = self->navigationStarting(uri, id); }, 0);
    schedule([self = Ref<CoreView>(this), id, starting] { self->navigationCompleted(id, *starting); }, 0);
  }

  Ref<NavigationStartingArgs> navigationStarting(const std::wstring& uri, uint64_t id) {
    if (view_->closed) return {};
    trace(JsonLine()
              .text("call", "navigationStarting")
              .text("uri", uri)
              .number("navigationId", static_cast<long long>(id)));
    auto* const args = new NavigationStartingArgs(uri, id);
    Ref<NavigationStartingArgs> held(args);
    raise("NavigationStarting handler", &View::navigationStartingHandlers,
          Ref<ICoreWebView2NavigationStartingEventArgs>(args));
    return held;
  }

  void navigationCompleted(uint64_t id, const Ref<NavigationStartingArgs>& starting) {
    if (view_->closed) return;
    const bool overtaken = id != view_->navigationId;
    const bool cancelled = starting && starting->cancelled();
    const Enum32 status = overtaken || cancelled ? operationCanceled : 0;
    if (!overtaken) view_->navigating = false;
    trace(JsonLine()
              .text("call", "navigationCompleted")
              .number("navigationId", static_cast<long long>(id))
              .number("webErrorStatus", status));
    raise("NavigationCompleted handler", &View::navigationHandlers,
          Ref<ICoreWebView2NavigationCompletedEventArgs>(new NavigationCompletedArgs(id, status)));
  }

  // What the page does once it is loaded: all at once (back to back), or one every interval.
  void startPageEvents() {
    const auto events = std::make_shared<const std::vector<PageEvent>>(scenario().pageEvents);
    const unsigned interval = scenario().pageEventIntervalMs;
    if (events->empty()) return;
    if (interval == 0) {
      for (size_t i = 0; i < events->size(); ++i) {
        schedule([self = Ref<CoreView>(this), events, i] { self->deliver((*events)[i]); }, 0);
      }
    } else {
      schedule([self = Ref<CoreView>(this), events, interval] { self->deliverSpaced(events, 0, interval); }, 0);
    }
  }

  void deliverSpaced(const std::shared_ptr<const std::vector<PageEvent>>& events, size_t i, unsigned interval) {
    deliver((*events)[i]);
    if (i + 1 < events->size()) {
      schedule([self = Ref<CoreView>(this), events, i, interval] { self->deliverSpaced(events, i + 1, interval); },
               interval);
    }
  }

  void deliver(const PageEvent& event) {
    if (event.kind == PageEvent::Kind::permissionRequest) {
      requestPermission(event);
    } else if (event.kind == PageEvent::Kind::processFailed) {
      failProcess(event);
    } else {
      postMessage(event);
    }
    for (const Then then : event.then) {
      if (then == Then::closeWindow) {
        closeWindow(view_->top(), Closing::sent);
      } else {
        runModalLoop(then);
      }
    }
  }

  void postMessage(const PageEvent& event) {
    if (event.kind == PageEvent::Kind::message) {
      const std::wstring text = toUtf16(event.text);
      receive({text, toUtf16(tessalune::test::jsonString(toUtf8(text)))});
    } else {
      receive({std::nullopt, toUtf16(event.text)});
    }
  }

  // A message from the page, scripted or Chromium's, handed to the program's handlers.
  void receive(const LinkedMessage& message) {
    JsonLine line;
    line.text("call", "webMessageReceived");
    if (message.text) {
      line.text("message", *message.text);
    } else {
      line.null("message");
    }
    trace(line.text("json", message.json).number("elapsedUs", elapsedUs()));
    view_->show(L"page \u2192 host", message.text ? *message.text : message.json);
    const Ref<ICoreWebView2WebMessageReceivedEventArgs> args(
        new WebMessageArgs(view_->address, message.text, message.json));
    raise("WebMessageReceived handler", &View::webMessageHandlers, args);
  }

  void requestPermission(const PageEvent& event) {
    const std::wstring address = toUtf16(event.address);
    trace(JsonLine().text("call", "permissionRequested").number("kind", event.permissionKind).text("uri", address));
    view_->show(L"page asks", std::wstring(permissionName(event.permissionKind)) + L" (" +
                                  std::to_wstring(event.permissionKind) + L") for " + address);
    auto* const permission = new PermissionArgs(view_, event.permissionKind, address);
    const Ref<ICoreWebView2PermissionRequestedEventArgs> args(permission);
    raise("PermissionRequested handler", &View::permissionHandlers, args, [args, permission] { permission->settle(); });
  }

  // The line before the handlers run says how many message boxes the program has open then; the
  // one after shows when they returned, which a handler that asks the person does only once answered.
  // After the browser process exits the program is not expected to return at all.
  void failProcess(const PageEvent& event) {
    JsonLine line;
    line.text("call", "processFailed");
    if (FAILED(event.processFailedKindResult)) {
      line.null("kind").hex("kindResult", static_cast<uint32_t>(event.processFailedKindResult));
    } else {
      line.number("kind", event.processFailedKind);
    }
    trace(line.number("openBoxes", messageBoxesOf(view_->top())));
    view_->show(L"engine", FAILED(event.processFailedKindResult) ? L"a process failed, of a kind it cannot say"
                                                                 : processName(event.processFailedKind));
    const bool browserExited = SUCCEEDED(event.processFailedKindResult) && event.processFailedKind == 0;
    const Ref<ICoreWebView2ProcessFailedEventArgs> args(
        new ProcessFailedArgs(event.processFailedKind, event.processFailedKindResult));
    raise("ProcessFailed handler", &View::processFailedHandlers, args, [view = view_, browserExited] {
      trace(JsonLine().text("call", "processFailedHandled"));
      // The view moves to the closed state once the handlers have returned, not before they run: the
      // WinRT CoreWebView2ProcessFailedKind page, BrowserProcessExited ("the WebView automatically
      // moves to the Closed state").
      if (browserExited) view->close();
    });
  }

  // All of one event's handlers, as one callback of the engine's; `then` runs once they returned.
  template <class Handler, class Args>
  void raise(const char* name, std::vector<Ref<Handler>> View::*handlers, const Ref<Args>& args,
             std::function<void()> then = {}) {
    callProgram(name, [self = Ref<CoreView>(this), handlers, args, then = std::move(then)] {
      const std::shared_ptr<View>& view = self->view_;
      // A copy: a handler may register another.
      const std::vector<Ref<Handler>> current = (*view).*handlers;
      ++view->handlersRunning;
      for (const Ref<Handler>& handler : current) handler->Invoke(self.get(), args.get());
      --view->handlersRunning;
      if (then) then();
    });
  }

  // Opens the loop with a timer set that ends it once a script has run in it, or after the bound.
  void runModalLoop(Then kind) {
    const HWND top = view_->top();
    if (view_->modal || !top) {
      reportError(std::string("cannot open ") + nameOf(kind) + (top ? ": another loop is open" : ": no window"));
      return;
    }
    view_->modal = ModalLoop{.kind = kind, .opened = GetTickCount64()};
    trace(JsonLine().text("call", "modalLoopEntered").text("kind", nameOf(kind)));
    view_->show(L"host", kind == Then::messageBox ? L"opens a message box" : L"is being moved");
    schedule([self = Ref<CoreView>(this)] { self->watchModalLoop(); }, modalPollMs);
    if (kind == Then::messageBox) {
      MessageBoxW(top, L"The page's reply should run while this box is open.", L"Tessalune stand-in", MB_OK);
    } else {
      SendMessageW(top, WM_SYSCOMMAND, SC_MOVE, 0);
    }
    const ModalLoop loop = *view_->modal;
    view_->modal.reset();
    trace(JsonLine()
              .text("call", "modalLoopEnded")
              .text("kind", nameOf(kind))
              .text("endedBy", loop.endedBy)
              .number("scriptsInside", loop.scriptsInside)
              .number("openMs", static_cast<long long>(GetTickCount64() - loop.opened)));
  }

  void watchModalLoop() {
    std::optional<ModalLoop>& loop = view_->modal;
    if (!loop || loop->endedBy != std::string_view("itself")) return;
    const bool scriptRan = loop->scriptsInside > 0;
    if (!scriptRan && GetTickCount64() - loop->opened < scenario().modalLoopBoundMs) {
      schedule([self = Ref<CoreView>(this)] { self->watchModalLoop(); }, modalPollMs);
      return;
    }
    loop->endedBy = scriptRan ? "script" : "bound";
    const HWND top = view_->top();
    if (loop->kind == Then::messageBox) {
      if (const HWND box = messageBoxOf(top)) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else {
      // Escape ends the move loop and puts the window back where it was.
      PostMessageW(top, WM_KEYDOWN, VK_ESCAPE, 0);
    }
  }

  static HWND messageBoxOf(HWND owner) {
    for (const HWND box : threadWindows(messageBoxClass)) {
      if (GetWindow(box, GW_OWNER) == owner) return box;
    }
    return nullptr;
  }

  std::shared_ptr<View> view_;
  Ref<ICoreWebView2Settings> settings_{new Settings(view_)};
};

class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : view_(std::make_shared<View>(parent)), core_view_(new CoreView(view_)) {}
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  // The program holds what the engine hands it until it ends: a controller that goes earlier was
  // released once too often, or never held.
  ~Controller() override {
    trace(JsonLine().text("call", "controllerDestroyed"));
    // The last reference closes the view, as Close does, so that a program that keeps only the core
    // view loses it; never inside one of the view's own handlers, which would return into a destroyed
    // WebView (WebView2Feedback #1620; "ICoreWebView2Controller::Close", run implicitly at the final
    // release).
    if (insideProgramCallback()) violation("closedInsideHandler", "Release");
    view_->close();
  }

  HRESULT __stdcall put_Bounds(RECT bounds) override {
    if (!onUiThread("put_Bounds")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("put_Bounds");
    trace(JsonLine()
              .text("call", "put_Bounds")
              .number("left", bounds.left)
              .number("top", bounds.top)
              .number("right", bounds.right)
              .number("bottom", bounds.bottom));
    visibility_.checkBounds(bounds);
    MoveWindow(view_->area, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    if (view_->chromium) view_->chromium->resize(bounds.right - bounds.left, bounds.bottom - bounds.top);
    if (!view_->boundsSet && scenario().closeDuringStart == CloseDuringStart::firstBounds) {
      closeWindow(view_->top(), Closing::sent);
    }
    view_->boundsSet = true;
    return S_OK;
  }
  HRESULT __stdcall add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return view_->add("add_AcceleratorKeyPressed", handler, token, view_->acceleratorHandlers);
  }
  HRESULT __stdcall NotifyParentWindowPositionChanged() override {
    if (!onUiThread("NotifyParentWindowPositionChanged")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("NotifyParentWindowPositionChanged");
    trace(JsonLine().text("call", "NotifyParentWindowPositionChanged"));
    return S_OK;
  }
  HRESULT __stdcall get_CoreWebView2(ICoreWebView2** coreView) override {
    if (!onUiThread("get_CoreWebView2")) return RPC_E_WRONG_THREAD;
    if (view_->closed) {
      if (coreView) *coreView = nullptr;
      return View::refuseClosed("get_CoreWebView2");
    }
    const HRESULT result = scenario().coreViewResult;
    JsonLine line;
    line.text("call", "get_CoreWebView2");
    if (FAILED(result)) {
      trace(line.hex("result", static_cast<uint32_t>(result)));
      if (coreView) *coreView = leftOnFailure<ICoreWebView2>("get_CoreWebView2");
      return result;
    }
    trace(line);
    return core_view_.copyTo(coreView);
  }

  HRESULT __stdcall put_IsVisible(BOOL visible) override {
    if (!onUiThread("put_IsVisible")) return RPC_E_WRONG_THREAD;
    if (view_->closed) return View::refuseClosed("put_IsVisible");
    visibility_.put(visible);
    return S_OK;
  }
  STANDIN_UNEXPECTED(get_IsVisible, BOOL*)
  STANDIN_UNEXPECTED(get_Bounds, RECT*)
  STANDIN_UNEXPECTED(get_ZoomFactor, double*)
  STANDIN_UNEXPECTED(put_ZoomFactor, double)
  STANDIN_UNEXPECTED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_ZoomFactorChanged, EventRegistrationToken)
  STANDIN_UNEXPECTED(SetBoundsAndZoomFactor, RECT, double)
  STANDIN_UNEXPECTED(MoveFocus, Enum32)
  STANDIN_UNEXPECTED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_MoveFocusRequested, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_GotFocus, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_GotFocus, EventRegistrationToken)
  STANDIN_UNEXPECTED(add_LostFocus, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_LostFocus, EventRegistrationToken)
  STANDIN_UNEXPECTED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  STANDIN_UNEXPECTED(get_ParentWindow, HWND*)
  STANDIN_UNEXPECTED(put_ParentWindow, HWND)

  // Synchronous: the view is closed when it returns, its handlers released ("ICoreWebView2Controller::
  // Close"). Not from inside one of the view's own handlers, which would return into a destroyed
  // WebView (WebView2Feedback #1620, staff).
  HRESULT __stdcall Close() override {
    if (!onUiThread("Close")) return RPC_E_WRONG_THREAD;
    trace(JsonLine().text("call", "Close").flag("insideHandler", view_->handlersRunning > 0));
    if (view_->handlersRunning > 0) violation("closedInsideHandler", "Close");
    view_->close();
    return S_OK;
  }

 private:
  std::shared_ptr<View> view_;
  Ref<ICoreWebView2> core_view_;
  Visibility visibility_{view_->area, view_->closed};
};

// A controller request, until it completes: once, with its view, with a failure, or with E_ABORT
// when its parent window is destroyed first.
struct ControllerRequest {
  HWND parent;
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
  bool completed = false;
};

std::vector<std::shared_ptr<ControllerRequest>>& openRequests() {
  static auto* const requests = new std::vector<std::shared_ptr<ControllerRequest>>;
  return *requests;
}

// Set once a controller request was answered ERROR_INVALID_STATE.
bool invalidStateAnswered = false;

void completeRequest(const std::shared_ptr<ControllerRequest>& request, HRESULT code, bool insideDestroy) {
  if (request->completed) return;
  request->completed = true;
  std::erase(openRequests(), request);
  Ref<ICoreWebView2Controller> controller;
  if (SUCCEEDED(code)) controller = Ref<ICoreWebView2Controller>(new Controller(request->parent));
  if (code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) invalidStateAnswered = true;
  trace(withMeasure(JsonLine()
                        .text("call", "controllerCompleted")
                        .hex("errorCode", static_cast<uint32_t>(code))
                        .flag("handlerAnswers", answersOwnIid(request->handler.get()))
                        .flag("insideDestroyWindow", insideDestroy),
                    measureProcess()));
  callProgram("controller completion", [request, code, controller] {
    request->handler->Invoke(
        code, SUCCEEDED(code) ? controller.get() : leftOnFailure<ICoreWebView2Controller>("controllerCompleted"));
  });
}

// The parent window destroyed while its controller is being made: the request completes with E_ABORT
// from inside the destruction, before DestroyWindow returns ("ICoreWebView2Environment::
// CreateCoreWebView2Controller"; WebView2Feedback #2384: reported at WM_NCDESTROY, by design).
LRESULT CALLBACK watchParents(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (sent->message == WM_NCDESTROY) {
      // A copy: completing one takes it off the list.
      const std::vector<std::shared_ptr<ControllerRequest>> requests = openRequests();
      for (const auto& request : requests) {
        if (request->parent == sent->hwnd) completeRequest(request, E_ABORT, true);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  // A parent that is not a window (or none) is taken, and the request then fails with
  // ERROR_INVALID_WINDOW_HANDLE (WebView2Feedback #2756, #202). A profile folder whose browser process
  // runs with other options refuses the controller with ERROR_INVALID_STATE ("CreateCoreWebView2-
  // EnvironmentWithOptions"; WebView2Feedback #1213).
  static HRESULT completionCode(bool parentIsWindow) {
    if (!parentIsWindow) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    if (scenario().profileOptionsDiffer) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return scenario().controllerResult;
  }

  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // As a controller's: an environment that goes before the program ends was not held.
  ~Environment() override { trace(JsonLine().text("call", "environmentDestroyed")); }

  HRESULT __stdcall CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    const bool isWindow = IsWindow(parent);
    JsonLine call;
    call.text("call", "CreateCoreWebView2Controller");
    if (isWindow) {
      call.text("parentClass", className(parent))
          .text("parentCaption", windowText(parent))
          .flag("parentIsTopLevel", GetAncestor(parent, GA_ROOT) == parent);
    } else {
      call.null("parentClass").null("parentCaption").null("parentIsTopLevel");
    }
    trace(call.flag("handlerAnswers", answersOwnIid(handler)));
    if (!onUiThread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (!handler) return E_POINTER;
    // ERROR_INVALID_STATE is the one failure not to retry ("ICoreWebView2Environment::
    // CreateCoreWebView2Controller": retry upon failure, unless the error is ERROR_INVALID_STATE).
    if (invalidStateAnswered) violation("retryAfterInvalidState", "CreateCoreWebView2Controller");
    // A request refused at once, as a real engine may: its completion never comes.
    if (scenario().controllerRequestResult != S_OK) return scenario().controllerRequestResult;

    static const HHOOK watching = SetWindowsHookExW(WH_CALLWNDPROC, watchParents, nullptr, GetCurrentThreadId());
    if (!watching) reportError("cannot watch the parent windows' destruction");
    const auto request = std::make_shared<ControllerRequest>(ControllerRequest{parent, Ref(handler)});
    openRequests().push_back(request);
    complete([request, code = completionCode(isWindow)] { completeRequest(request, code, false); }, scenario().delayMs,
             CloseDuringStart::controllerQueued, CloseDuringStart::controllerCompleted);
    return S_OK;
  }

  STANDIN_UNEXPECTED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, IUnknown**)
  STANDIN_UNEXPECTED(get_BrowserVersionString, LPWSTR*)
  STANDIN_UNEXPECTED(add_NewBrowserVersionAvailable, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

}  // namespace

// When this DLL, the loader the program found, was loaded: its static data is set as it is attached.
const ProcessMeasure attached = measureProcess();

HRESULT requestEnvironment(JsonLine call, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Before the scenario is read: the moment the program asked.
  const ProcessMeasure asked = measureProcess();
  loadScenario();
  if (scenario().measureProcess) call.number("loadedSinceProcessStartUs", attached.sinceStartUs);
  invalidStateAnswered = false;
  trace(withMeasure(call.flag("handlerAnswers", answersOwnIid(handler)), asked));
  setUiThread();
  if (!handler) return E_POINTER;
  const Scenario& run = scenario();
  if (run.createResult != S_OK) return run.createResult;

  if (run.closeDuringWait) {
    schedule([] { closeProgramWindow("close_during_wait", Closing::posted); }, run.delayMs);
    return S_OK;
  }

  complete(
      [handler = Ref(handler), code = run.environmentResult] {
        Ref<ICoreWebView2Environment> environment;
        if (SUCCEEDED(code)) environment = Ref<ICoreWebView2Environment>(new Environment);
        trace(withMeasure(JsonLine()
                              .text("call", "environmentCompleted")
                              .hex("errorCode", static_cast<uint32_t>(code))
                              .flag("handlerAnswers", answersOwnIid(handler.get())),
                          measureProcess()));
        callProgram("environment completion", [handler, code, environment] {
          handler->Invoke(code, SUCCEEDED(code) ? environment.get()
                                                : leftOnFailure<ICoreWebView2Environment>("environmentCompleted"));
        });
      },
      run.delayMs, CloseDuringStart::environmentQueued, CloseDuringStart::environmentCompleted);
  return S_OK;
}

}  // namespace standin
