#include "tests/standin/objects.h"

#include <memory>
#include <vector>

#include "tests/standin/com_object.h"
#include "tests/standin/engine.h"

// Methods the program has no business calling: they say so in the trace and fail.
#define STANDIN_UNEXPECTED(method, ...) \
  HRESULT __stdcall method(__VA_ARGS__) override { return unexpected(#method); }

namespace standin {
namespace {

constexpr const wchar_t* view_class = L"TessaluneStandinView";

// The view area paints the address it was last sent to, so a screenshot (or a person running the
// shell without the WebView2 Runtime) sees the shell at work.
LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      const HBRUSH background = CreateSolidBrush(RGB(244, 246, 250));
      FillRect(dc, &area, background);
      DeleteObject(background);
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(40, 48, 64));
      InflateRect(&area, -24, -24);
      const std::wstring text = L"Tessalune workspace stand-in\n\n" + window_text(window);
      DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      EndPaint(window, &paint);
      return 0;
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND create_view_area(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = view_procedure;
    window_class.hInstance = this_module();
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.lpszClassName = view_class;
    return RegisterClassExW(&window_class);
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, view_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                         this_module(), nullptr);
}

// What the controller and its core view share: the windows and the program's event handlers.
struct View {
  explicit View(HWND parent_window) : parent(parent_window), area(create_view_area(parent_window)) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    if (area) DestroyWindow(area);
  }

  template <class Handler>
  HRESULT add(const char* call, Handler* handler, EventRegistrationToken* token, std::vector<Ref<Handler>>& into) {
    trace(JsonLine().text("call", call).flag("handlerAnswers", answers_own_iid(handler)));
    if (!handler || !token) return E_POINTER;
    into.emplace_back(handler);
    token->value = next_token++;
    return S_OK;
  }

  HWND parent;
  HWND area;
  std::vector<Ref<ICoreWebView2WebMessageReceivedEventHandler>> web_message_handlers;
  std::vector<Ref<ICoreWebView2PermissionRequestedEventHandler>> permission_handlers;
  std::vector<Ref<ICoreWebView2WebResourceRequestedEventHandler>> web_resource_handlers;
  std::vector<Ref<ICoreWebView2NavigationCompletedEventHandler>> navigation_handlers;
  std::vector<Ref<ICoreWebView2AcceleratorKeyPressedEventHandler>> accelerator_handlers;
  int64_t next_token = 1;
};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  HRESULT __stdcall put_AreDevToolsEnabled(BOOL value) override { return put("put_AreDevToolsEnabled", value); }
  HRESULT __stdcall put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("put_AreDefaultContextMenusEnabled", value);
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
  static HRESULT put(const char* call, BOOL value) {
    trace(JsonLine().text("call", call).number("value", value));
    return S_OK;
  }
};

class CoreView final : public ComObject<ICoreWebView2> {
 public:
  explicit CoreView(std::shared_ptr<View> view) : view_(std::move(view)) {}

  HRESULT __stdcall get_Settings(ICoreWebView2Settings** settings) override {
    trace(JsonLine().text("call", "get_Settings"));
    return settings_.copy_to(settings);
  }

  HRESULT __stdcall Navigate(LPCWSTR uri) override {
    // The top-level window as it stands when the first page is asked for: the driver checks the
    // shell had its class, caption, style and size in place by then.
    const HWND top = GetAncestor(view_->parent, GA_ROOT);
    RECT client{};
    GetClientRect(top, &client);
    trace(JsonLine()
              .text("call", "Navigate")
              .nullable("uri", uri)
              .text("windowClass", class_name(top))
              .text("windowCaption", window_text(top))
              .hex("windowStyle", static_cast<uint32_t>(GetWindowLongPtrW(top, GWL_STYLE)))
              .number("clientWidth", client.right - client.left)
              .number("clientHeight", client.bottom - client.top));
    if (!uri) return E_INVALIDARG;
    SetWindowTextW(view_->area, uri);
    InvalidateRect(view_->area, nullptr, TRUE);
    if (const auto delay = scenario().close_after_navigate_ms) schedule([top] { close_window(top); }, *delay);
    return S_OK;
  }

  HRESULT __stdcall add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                            EventRegistrationToken* token) override {
    return view_->add("add_NavigationCompleted", handler, token, view_->navigation_handlers);
  }
  HRESULT __stdcall add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                            EventRegistrationToken* token) override {
    return view_->add("add_PermissionRequested", handler, token, view_->permission_handlers);
  }
  HRESULT __stdcall add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) override {
    return view_->add("add_WebMessageReceived", handler, token, view_->web_message_handlers);
  }
  HRESULT __stdcall add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return view_->add("add_WebResourceRequested", handler, token, view_->web_resource_handlers);
  }

  HRESULT __stdcall AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) override {
    trace(JsonLine()
              .text("call", "AddScriptToExecuteOnDocumentCreated")
              .nullable("script", script)
              .presence("handler", handler));
    return script ? S_OK : E_INVALIDARG;
  }
  HRESULT __stdcall ExecuteScript(LPCWSTR script, IUnknown* handler) override {
    trace(JsonLine().text("call", "ExecuteScript").nullable("script", script).presence("handler", handler));
    return script ? S_OK : E_INVALIDARG;
  }
  HRESULT __stdcall PostWebMessageAsString(LPCWSTR message) override {
    trace(JsonLine().text("call", "PostWebMessageAsString").nullable("message", message));
    return message ? S_OK : E_INVALIDARG;
  }

  STANDIN_UNEXPECTED(get_Source, LPWSTR*)
  STANDIN_UNEXPECTED(NavigateToString, LPCWSTR)
  STANDIN_UNEXPECTED(add_NavigationStarting, IUnknown*, EventRegistrationToken*)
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
  STANDIN_UNEXPECTED(add_ProcessFailed, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_ProcessFailed, EventRegistrationToken)
  STANDIN_UNEXPECTED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STANDIN_UNEXPECTED(CapturePreview, Enum32, IStream*, IUnknown*)
  STANDIN_UNEXPECTED(Reload)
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
  std::shared_ptr<View> view_;
  Ref<ICoreWebView2Settings> settings_{new Settings};
};

class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent)
      : view_(std::make_shared<View>(parent)), core_view_(new CoreView(view_)) {}

  HRESULT __stdcall put_Bounds(RECT bounds) override {
    trace(JsonLine()
              .text("call", "put_Bounds")
              .number("left", bounds.left)
              .number("top", bounds.top)
              .number("right", bounds.right)
              .number("bottom", bounds.bottom));
    MoveWindow(view_->area, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    return S_OK;
  }
  HRESULT __stdcall add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return view_->add("add_AcceleratorKeyPressed", handler, token, view_->accelerator_handlers);
  }
  HRESULT __stdcall NotifyParentWindowPositionChanged() override {
    trace(JsonLine().text("call", "NotifyParentWindowPositionChanged"));
    return S_OK;
  }
  HRESULT __stdcall get_CoreWebView2(ICoreWebView2** core_view) override {
    trace(JsonLine().text("call", "get_CoreWebView2"));
    return core_view_.copy_to(core_view);
  }

  STANDIN_UNEXPECTED(get_IsVisible, BOOL*)
  STANDIN_UNEXPECTED(put_IsVisible, BOOL)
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
  STANDIN_UNEXPECTED(Close)

 private:
  std::shared_ptr<View> view_;
  Ref<ICoreWebView2> core_view_;
};

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  HRESULT __stdcall CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    const bool is_window = IsWindow(parent);
    JsonLine call;
    call.text("call", "CreateCoreWebView2Controller");
    if (is_window) {
      call.text("parentClass", class_name(parent))
          .text("parentCaption", window_text(parent))
          .flag("parentIsTopLevel", GetAncestor(parent, GA_ROOT) == parent);
    } else {
      call.null("parentClass").null("parentCaption").null("parentIsTopLevel");
    }
    trace(call.flag("handlerAnswers", answers_own_iid(handler)));
    if (!handler) return E_POINTER;
    if (!is_window) return E_INVALIDARG;

    schedule(
        [parent, handler = Ref(handler), code = scenario().controller_result] {
          Ref<ICoreWebView2Controller> controller;
          if (SUCCEEDED(code)) controller = Ref<ICoreWebView2Controller>(new Controller(parent));
          trace(JsonLine()
                    .text("call", "controllerCompleted")
                    .hex("errorCode", static_cast<uint32_t>(code))
                    .flag("handlerAnswers", answers_own_iid(handler.get())));
          handler->Invoke(code, controller.get());
        },
        scenario().delay_ms);
    return S_OK;
  }

  STANDIN_UNEXPECTED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, IUnknown**)
  STANDIN_UNEXPECTED(get_BrowserVersionString, LPWSTR*)
  STANDIN_UNEXPECTED(add_NewBrowserVersionAvailable, IUnknown*, EventRegistrationToken*)
  STANDIN_UNEXPECTED(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

// The program's top-level window on this thread, for closing it before any engine object knows it.
HWND program_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) {
        if (class_name(window) != L"webview") return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

HRESULT request_environment(JsonLine call, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  load_scenario();
  trace(call.flag("handlerAnswers", answers_own_iid(handler)));
  if (!handler) return E_POINTER;
  const Scenario& run = scenario();
  if (run.create_result != S_OK) return run.create_result;

  if (run.close_during_wait) {
    schedule(
        [] {
          if (const HWND window = program_window()) {
            close_window(window);
          } else {
            report_error("close_during_wait: no window of class webview on this thread");
          }
        },
        run.delay_ms);
    return S_OK;
  }

  schedule(
      [handler = Ref(handler), code = run.environment_result] {
        Ref<ICoreWebView2Environment> environment;
        if (SUCCEEDED(code)) environment = Ref<ICoreWebView2Environment>(new Environment);
        trace(JsonLine()
                  .text("call", "environmentCompleted")
                  .hex("errorCode", static_cast<uint32_t>(code))
                  .flag("handlerAnswers", answers_own_iid(handler.get())));
        handler->Invoke(code, environment.get());
      },
      run.delay_ms);
  return S_OK;
}

}  // namespace standin
