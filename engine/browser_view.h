#pragma once
// The browser side of the window: finds the WebView2 loader, starts the engine in the window, and
// keeps the view fitted to the window's client area.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine_failure.h"
#include "engine/process_failure_handling.h"
#include "engine/view_state.h"
#include "page/page_bridge.h"
#include "webview2/handler_object.h"
#include "webview2/webview2.h"

namespace tessalune {

struct EngineReady {};
// The quit message came while the engine was starting: the user closed the window.
struct EngineQuit {};
using EngineStart = std::variant<EngineReady, EngineQuit, EngineFailure>;

class BrowserView {
 public:
  // Each page message's call is answered through `tasks`, the window's queue: its host functions,
  // and its turns for the reply, which the view runs unless it is gone by then. What an event handler
  // must not do itself (a message box is a modal loop) is posted there too, to run on the UI thread
  // after the handler has returned. Completion and event handler objects are named
  // <what>CompletedHandler_ for the two completions, on<Event>_ for events; the members they hand on
  // to are handle<What>.
  explicit BrowserView(DispatchQueue& tasks);
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Starts the engine in the shown window and pumps the thread's messages until the view is ready:
  // the profile folder, the loader's call, the wait for its two completions, the bridge script, the
  // view fitted to the window and its settings. A window destroyed meanwhile ends the start quietly,
  // at the quit message its destruction posts. A failure has written its line; the view is not called
  // again, and telling the person is left to the caller, outside every engine handler.
  EngineStart startEngine(HWND window);
  // From the window's WM_DESTROY: the view is not called again, whatever the engine still sends.
  void ownerWindowDestroyed();
  // Fits the view to the window's client area and shows it, or, while the window is minimised, hides
  // it and leaves its bounds as they were; nothing while there is no view yet. The view is shown only
  // once its settings are applied.
  void resizeView();
  void navigate(std::string_view address);
  void notifyViewMoved();

 private:
  // A page call's reply, at its turn on the window's queue.
  void runScript(std::string_view script);

  std::variant<std::wstring, EngineFailure> userDataFolder() const;
  std::optional<EngineFailure> requestEnvironment(const std::wstring& userDataFolder);
  EngineStart waitUntilViewReady();
  std::optional<EngineFailure> requestController();
  std::optional<EngineFailure> takeCoreView();
  void registerEventHandlers();
  // Switches the view's context menus and developer tools off.
  EngineStart applySettings();
  // Shows the view once its settings are applied, in a window that is not minimised; hides it
  // otherwise. Only a change is told to the engine.
  void updateVisibility();
  // To the next state, or to gone from any; a gone view stays gone.
  void enter(ViewState next);
  // Writes the step's line with the code and ends the start: the view is not called again.
  EngineFailure startFailed(std::string_view line, HRESULT code);

  // What the handler objects below hand their Invoke on to.
  HRESULT handleEnvironmentCompleted(HRESULT errorCode, ICoreWebView2Environment* created);
  HRESULT handleControllerCompleted(HRESULT errorCode, ICoreWebView2Controller* created);
  HRESULT handlePageMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT handlePermissionRequest(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT handleProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
  template <class Sender, class EventArgs>
  HRESULT ignoreEvent(Sender*, EventArgs*) {
    return S_OK;
  }

  HWND ownerWindow_ = nullptr;
  // Taken once and held until the process ends: the view lives as long as the program, and nothing
  // is gained by releasing the engine's objects on the way out. The completions set the first two,
  // even when they come after the window is gone; the wait takes the core view.
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* coreView_ = nullptr;
  // A completion that failed, or handed over nothing: the start of its line and the code. The wait
  // writes it and ends the start.
  struct FailedCompletion {
    std::string_view line;
    HRESULT code;
  };
  std::optional<FailedCompletion> failedCompletion_;
  // The profile folder asked for, for the person's message where a failure's cause lies in it.
  std::string profileFolder_;
  PageCallStep pageCallStep_;
  ViewState state_ = ViewState::idle;
  bool settingsApplied_ = false;
  // As the engine makes it: visible.
  bool visible_ = true;
  ProcessFailureHandling processFailures_;

  HandlerObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, &BrowserView::handleEnvironmentCompleted>
      environmentCompletedHandler_{*this};
  HandlerObject<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &BrowserView::handleControllerCompleted>
      controllerCompletedHandler_{*this};
  HandlerObject<ICoreWebView2WebMessageReceivedEventHandler, &BrowserView::handlePageMessage> onPageMessage_{*this};
  HandlerObject<ICoreWebView2PermissionRequestedEventHandler, &BrowserView::handlePermissionRequest>
      onPermissionRequest_{*this};
  // Three events registered for and left to the engine: no resource filter is added, so no request
  // is ever intercepted; no key is marked handled, so the engine's own shortcuts work; a finished
  // navigation needs nothing from the program. They are registered all the same, in their place in
  // the start's order: a trace of the start shows each registration, and
  // they are where a handling of those events would go.
  HandlerObject<ICoreWebView2WebResourceRequestedEventHandler,
                &BrowserView::ignoreEvent<ICoreWebView2, ICoreWebView2WebResourceRequestedEventArgs>>
      onWebResourceRequested_{*this};
  HandlerObject<ICoreWebView2NavigationCompletedEventHandler,
                &BrowserView::ignoreEvent<ICoreWebView2, ICoreWebView2NavigationCompletedEventArgs>>
      onNavigationCompleted_{*this};
  HandlerObject<ICoreWebView2AcceleratorKeyPressedEventHandler,
                &BrowserView::ignoreEvent<ICoreWebView2Controller, ICoreWebView2AcceleratorKeyPressedEventArgs>>
      onAcceleratorKeyPressed_{*this};
  HandlerObject<ICoreWebView2ProcessFailedEventHandler, &BrowserView::handleProcessFailed> onProcessFailed_{*this};
};

}  // namespace tessalune
