#include "engine/browser_view.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/log_lines.h"
#include "common/program_end.h"
#include "common/system_error.h"
#include "common/wide_text.h"
#include "engine/loader_lookup.h"
#include "engine/profile_folder.h"
#include "engine/view_settings.h"
#include "page/page_bridge.h"

namespace tessalune {
namespace {

// The whole path however long it is: a path cut at MAX_PATH would name the wrong profile folder.
// Nothing when the system does not give it, which is written in a line.
std::optional<std::wstring> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      logLine(std::string(logLines::executablePathUnreadable) + systemMessage(GetLastError()));
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value;
  for (DWORD size = 0;;) {
    const DWORD needed = GetEnvironmentVariableW(name, value.data(), size);
    if (needed < size || needed == 0) {
      value.resize(needed);
      return value;
    }
    value.resize(needed);
    size = needed;
  }
}

// What to report for a completion that failed, or that succeeded without handing anything over.
HRESULT failureOf(HRESULT result) { return FAILED(result) ? result : E_POINTER; }

// The engine hands its objects over for the call only: one is held by a reference of our own.
template <class Interface>
Interface* hold(Interface* object) {
  object->AddRef();
  return object;
}

}  // namespace

BrowserView::BrowserView(DispatchQueue& tasks)
    : pageCallStep_(tessalune::pageCallStep(tasks, [this](std::string_view script) { runScript(script); })),
      processFailures_(
          {.askReloadOrWait = [this] { return askAboutHungPage(ownerWindow_); },
           .tellEngineStopped = [this] { tellEngineStopped(ownerWindow_); }},
          [] { return std::chrono::steady_clock::now(); },
          [&tasks](std::function<void()> task) { tasks.post(std::move(task)); }) {}

EngineStart BrowserView::startEngine(HWND window) {
  ownerWindow_ = window;
  const auto folder = userDataFolder();
  if (const auto* failure = std::get_if<EngineFailure>(&folder)) return *failure;
  profileFolder_ = utf16ToUtf8(asUtf16(std::get<std::wstring>(folder)));
  if (auto failure = requestEnvironment(std::get<std::wstring>(folder))) return *failure;
  EngineStart ready = waitUntilViewReady();
  if (!std::holds_alternative<EngineReady>(ready)) return ready;
  resizeView();
  return applySettings();
}

void BrowserView::ownerWindowDestroyed() {
  // Once the engine is gone the program ends with status 1 however its window goes: before the task
  // that tells the person has run (the window's queue drops it), or while its message is open.
  if (processFailures_.engineGone()) endProgram(ExitStatus::failed);
  enter(ViewState::gone);
}

std::variant<std::wstring, EngineFailure> BrowserView::userDataFolder() const {
  const std::optional<std::wstring> executable = executablePath();
  if (!executable) return EngineFailure{.kind = EngineFailure::Kind::executablePathUnreadable};
  return fromUtf16(profileFolder(asUtf16(*executable), asUtf16(environmentVariable(L"AppData"))));
}

// The loader's call, which completes on this thread through environmentCompletedHandler_. Anything
// but S_OK means no completion will come.
std::optional<EngineFailure> BrowserView::requestEnvironment(const std::wstring& userDataFolder) {
  const LoaderLookup loader = findEnvironmentFunction();
  if (!loader.function) {
    logLine(std::string(logLines::loaderUnavailable) + loader.error);
    return EngineFailure{.kind = EngineFailure::Kind::loaderUnavailable};
  }
  const HRESULT result = loader.function(nullptr, userDataFolder.c_str(), nullptr, &environmentCompletedHandler_);
  if (result != S_OK) {
    logLine(std::string(logLines::loaderCallRefused) + hresultText(result));
    return EngineFailure{EngineFailure::Kind::startRefused, static_cast<std::uint32_t>(result), profileFolder_};
  }
  enter(ViewState::awaitingEnvironment);
  return std::nullopt;
}

// The one place that decides how the start ends. The completions run inside DispatchMessageW and
// only record what they were handed; after every message this moves the start on by what they
// recorded. Once the window is gone nothing is acted on any more, whatever the engine handed over
// before or hands over still: the quit message its destruction posted comes after every message
// queued before it, and ends the wait. Until then a failed completion ends the start, an environment
// gets its controller asked for, and a controller makes the view ready before another message is
// taken. The failure is told to the person only after the wait has returned, outside every handler
// of the engine's.
EngineStart BrowserView::waitUntilViewReady() {
  MSG message;
  for (;;) {
    if (state_ != ViewState::gone) {
      if (failedCompletion_) return startFailed(failedCompletion_->line, failedCompletion_->code);
      if (state_ == ViewState::awaitingEnvironment && environment_ != nullptr) {
        if (auto failure = requestController()) return *failure;
      }
      if (state_ == ViewState::awaitingController && controller_ != nullptr) {
        if (auto failure = takeCoreView()) return *failure;
        enter(ViewState::ready);
        registerEventHandlers();
        // Every document gets the bridge before its own scripts: registered before the first navigation.
        coreView_->AddScriptToExecuteOnDocumentCreated(bridgeScript, nullptr);
        return EngineReady{};
      }
    }
    if (GetMessageW(&message, nullptr, 0, 0) == 0) return EngineQuit{};
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::optional<EngineFailure> BrowserView::requestController() {
  enter(ViewState::awaitingController);
  const HRESULT requested = environment_->CreateCoreWebView2Controller(ownerWindow_, &controllerCompletedHandler_);
  // A request the engine refuses at once never completes: waiting on would leave an empty window
  // whose close would end the program as if nothing had failed.
  if (FAILED(requested)) return startFailed(logLines::controllerFailed, requested);
  return std::nullopt;
}

std::optional<EngineFailure> BrowserView::takeCoreView() {
  ICoreWebView2* view = nullptr;
  const HRESULT viewResult = controller_->get_CoreWebView2(&view);
  // Without its core view the controller is of no use: nothing could be navigated or registered. A
  // failed call hands nothing over, whatever it left in the pointer.
  if (FAILED(viewResult) || view == nullptr) return startFailed(logLines::controllerFailed, failureOf(viewResult));
  coreView_ = hold(view);
  return std::nullopt;
}

// A gone view stays gone, whatever step of the start was under way when it went; a move that skips or
// goes back is a fault of this file, and ends the process (viewStateAfter).
void BrowserView::enter(ViewState next) { state_ = viewStateAfter(state_, next); }

// The engine documents its causes for the steps of the start; the person's message names them.
EngineFailure BrowserView::startFailed(std::string_view line, HRESULT code) {
  logLine(std::string(line) + hresultText(code));
  enter(ViewState::gone);
  return EngineFailure{EngineFailure::Kind::startRefused, static_cast<std::uint32_t>(code), profileFolder_};
}

// Each completion comes once. Whatever it hands over is held until the process ends, never released
// (see the members), even when the window is gone by then and it is never used.
HRESULT BrowserView::handleEnvironmentCompleted(HRESULT errorCode, ICoreWebView2Environment* created) {
  if (FAILED(errorCode) || created == nullptr) {
    failedCompletion_ = FailedCompletion{logLines::environmentFailed, failureOf(errorCode)};
  } else {
    environment_ = hold(created);
  }
  return S_OK;
}

HRESULT BrowserView::handleControllerCompleted(HRESULT errorCode, ICoreWebView2Controller* created) {
  if (FAILED(errorCode) || created == nullptr) {
    failedCompletion_ = FailedCompletion{logLines::controllerFailed, failureOf(errorCode)};
  } else {
    controller_ = hold(created);
  }
  return S_OK;
}

// In this order, which a trace of the start shows. The handlers are never removed, so the tokens are
// never read.
void BrowserView::registerEventHandlers() {
  EventRegistrationToken token{};
  coreView_->add_WebMessageReceived(&onPageMessage_, &token);
  coreView_->add_PermissionRequested(&onPermissionRequest_, &token);
  coreView_->add_WebResourceRequested(&onWebResourceRequested_, &token);
  coreView_->add_NavigationCompleted(&onNavigationCompleted_, &token);
  controller_->add_AcceleratorKeyPressed(&onAcceleratorKeyPressed_, &token);
  coreView_->add_ProcessFailed(&onProcessFailed_, &token);
}

// Events the engine raises after the window is gone are not acted on: the program is ending as the
// person asked, with nothing more to show, answer or tell.
HRESULT BrowserView::handlePageMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (state_ == ViewState::ready) onPageMessage(sender, args, pageCallStep_);
  return S_OK;
}

HRESULT BrowserView::handlePermissionRequest(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
  if (state_ == ViewState::ready) onPermissionRequest(args);
  return S_OK;
}

HRESULT BrowserView::handleProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  if (state_ != ViewState::ready) return S_OK;
  processFailures_.onProcessFailed(sender, args);
  if (processFailures_.engineGone()) enter(ViewState::gone);
  return S_OK;
}

// A refusal is written with the system's text for its code; the view, with a switch still on, stays
// hidden behind the box that says so.
EngineStart BrowserView::applySettings() {
  if (state_ != ViewState::ready) return EngineReady{};
  const HRESULT result = tessalune::applySettings(coreView_);
  if (SUCCEEDED(result)) {
    settingsApplied_ = true;
    updateVisibility();
    return EngineReady{};
  }
  logLine(systemMessage(static_cast<DWORD>(result)));
  enter(ViewState::gone);
  return EngineFailure{.kind = EngineFailure::Kind::settingsRefused, .result = static_cast<std::uint32_t>(result)};
}

void BrowserView::runScript(std::string_view script) {
  if (state_ != ViewState::ready) return;
  tessalune::runScript(coreView_, script);
}

// A controller handed over before the wait has made the view ready is not fitted yet. The engine's
// own window gets no message when the top-level window is minimised or restored: the view is told,
// or it goes on painting and running its page's timers as if it were seen. Bounds of 0x0 would not
// stop that (the page keeps its layout size), so a minimised window leaves them as they were, and
// the view is fitted again when the window comes back.
void BrowserView::resizeView() {
  if (state_ != ViewState::ready) return;
  RECT bounds;
  if (!IsIconic(ownerWindow_) && GetClientRect(ownerWindow_, &bounds)) controller_->put_Bounds(bounds);
  // Checks the view's state again: the bounds may have let in a sent message that destroyed the window.
  updateVisibility();
}

// The engine makes the view visible; until its settings are applied it is hidden, so that a refused
// setting leaves no view with its context menus or developer tools on behind the box.
void BrowserView::updateVisibility() {
  if (state_ != ViewState::ready) return;
  const bool visible = settingsApplied_ && !IsIconic(ownerWindow_);
  if (visible == visible_) return;
  visible_ = visible;
  controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void BrowserView::navigate(std::string_view address) {
  if (state_ != ViewState::ready) return;
  const std::wstring uri = widen(address);
  coreView_->Navigate(uri.c_str());
}

void BrowserView::notifyViewMoved() {
  if (state_ != ViewState::ready) return;
  controller_->NotifyParentWindowPositionChanged();
}

}  // namespace tessalune
