#include "engine/browser_view.h"

#include <optional>
#include <string>
#include <utility>

#include "common/hex.h"
#include "common/log.h"
#include "common/wide_text.h"
#include "engine/loader_lookup.h"
#include "engine/profile_folder.h"
#include "engine/view_settings.h"
#include "page/page_bridge.h"

namespace tessalune {
namespace {

// The whole path however long it is: a path cut at MAX_PATH would name the wrong profile folder.
std::optional<std::wstring> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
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

std::string hresultText(HRESULT result) { return hex8(static_cast<std::uint32_t>(result)); }

// What to report for a completion that failed, or that succeeded without handing anything over.
HRESULT failureOf(HRESULT result) { return FAILED(result) ? result : E_POINTER; }

}  // namespace

BrowserView::BrowserView(PageCallStep pageCallStep) : pageCallStep_(std::move(pageCallStep)) {}

EngineStart BrowserView::startEngine(HWND window) {
  ownerWindow_ = window;
  const auto folder = userDataFolder();
  if (const auto* failure = std::get_if<EngineFailure>(&folder)) return *failure;
  if (auto failure = requestEnvironment(std::get<std::wstring>(folder))) return *failure;
  if (!waitUntilViewReady()) return EngineQuit{};
  // Every document gets the bridge before its own scripts: registered before the first navigation.
  coreView_->lpVtbl->AddScriptToExecuteOnDocumentCreated(coreView_, bridgeScript, nullptr);
  return EngineReady{};
}

std::variant<std::wstring, EngineFailure> BrowserView::userDataFolder() const {
  const std::optional<std::wstring> executable = executablePath();
  if (!executable) return EngineFailure{EngineFailure::Kind::executablePathUnreadable};
  return fromUtf16(profileFolder(asUtf16(*executable), asUtf16(environmentVariable(L"AppData"))));
}

// The loader's call, which completes on this thread through environmentCompletedHandler_. Anything
// but S_OK means no completion will come.
std::optional<EngineFailure> BrowserView::requestEnvironment(const std::wstring& userDataFolder) {
  const LoaderLookup loader = findEnvironmentFunction();
  if (!loader.function) {
    logLine("Error calling Webview2Loader: " + loader.error);
    return EngineFailure{EngineFailure::Kind::loaderUnavailable};
  }
  const HRESULT result = loader.function(nullptr, userDataFolder.c_str(), nullptr, &environmentCompletedHandler_);
  if (result != S_OK) {
    logLine("Result: " + hresultText(result));
    return EngineFailure{EngineFailure::Kind::startRefused, static_cast<std::uint32_t>(result)};
  }
  return std::nullopt;
}

// Pumps the thread's messages: the two completions run inside DispatchMessageW, and the second sets
// viewReady_. False when the quit message came first.
bool BrowserView::waitUntilViewReady() {
  MSG message;
  while (!viewReady_.load()) {
    if (GetMessageW(&message, nullptr, 0, 0) == 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

HRESULT BrowserView::handleEnvironmentCompleted(HRESULT errorCode, ICoreWebView2Environment* created) {
  if (FAILED(errorCode) || created == nullptr) {
    logFatal("Creating environment failed with " + hresultText(failureOf(errorCode)));
  }
  // Held until the process ends, never released (see the members).
  created->lpVtbl->unknown.AddRef(created);
  environment_ = created;
  // A request the engine refuses at once never completes: waiting on would leave an empty window
  // whose close would end the program as if nothing had failed.
  const HRESULT requested =
      environment_->lpVtbl->CreateCoreWebView2Controller(environment_, ownerWindow_, &controllerCompletedHandler_);
  if (FAILED(requested)) logFatal("Creating controller failed with " + hresultText(requested));
  return S_OK;
}

HRESULT BrowserView::handleControllerCompleted(HRESULT errorCode, ICoreWebView2Controller* created) {
  if (FAILED(errorCode) || created == nullptr) {
    logFatal("Creating controller failed with " + hresultText(failureOf(errorCode)));
  }
  // Held until the process ends, like the environment.
  created->lpVtbl->unknown.AddRef(created);
  controller_ = created;

  const HRESULT viewResult = controller_->lpVtbl->get_CoreWebView2(controller_, &coreView_);
  // Without its core view the controller is of no use: nothing could be navigated or registered.
  if (coreView_ == nullptr) {
    logFatal("Creating controller failed with " + hresultText(failureOf(viewResult)));
  }
  // Held until the process ends, like the environment and the controller.
  coreView_->lpVtbl->unknown.AddRef(coreView_);

  registerEventHandlers();
  viewReady_.store(1);
  return S_OK;
}

// In this order, which a trace of the start shows. The handlers are never removed, so the tokens are
// never read.
void BrowserView::registerEventHandlers() {
  EventRegistrationToken token{};
  coreView_->lpVtbl->add_WebMessageReceived(coreView_, &onPageMessage_, &token);
  coreView_->lpVtbl->add_PermissionRequested(coreView_, &onPermissionRequest_, &token);
  coreView_->lpVtbl->add_WebResourceRequested(coreView_, &onWebResourceRequested_, &token);
  coreView_->lpVtbl->add_NavigationCompleted(coreView_, &onNavigationCompleted_, &token);
  controller_->lpVtbl->add_AcceleratorKeyPressed(controller_, &onAcceleratorKeyPressed_, &token);
  coreView_->lpVtbl->add_ProcessFailed(coreView_, &onProcessFailed_, &token);
}

HRESULT BrowserView::handlePageMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
  onPageMessage(sender, args, pageCallStep_);
  return S_OK;
}

HRESULT BrowserView::handlePermissionRequest(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
  onPermissionRequest(args);
  return S_OK;
}

HRESULT BrowserView::handleProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  processFailures_.onProcessFailed(sender, args);
  return S_OK;
}

void BrowserView::applySettings() { tessalune::applySettings(coreView_); }

void BrowserView::runScript(std::string_view script) {
  if (viewClosed_) return;
  tessalune::runScript(coreView_, script);
}

void BrowserView::resizeView() {
  if (controller_ == nullptr || viewClosed_) return;
  RECT bounds;
  GetClientRect(ownerWindow_, &bounds);
  controller_->lpVtbl->put_Bounds(controller_, bounds);
}

void BrowserView::navigate(std::string_view address) {
  const std::wstring uri = widen(address);
  coreView_->lpVtbl->Navigate(coreView_, uri.c_str());
}

void BrowserView::notifyViewMoved() {
  if (controller_ == nullptr || viewClosed_) return;
  controller_->lpVtbl->NotifyParentWindowPositionChanged(controller_);
}

}  // namespace tessalune
