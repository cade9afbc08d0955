#include "engine/process_failure_handling.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "common/program_end.h"
#include "common/unique_resource.h"
#include "common/wide_text.h"
#include "engine/engine_failure.h"

namespace tessalune {

static_assert(browserProcessExited == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
static_assert(renderProcessExited == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
static_assert(renderProcessUnresponsive == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);

namespace {

void reload(ICoreWebView2* view) {
  if (view != nullptr) view->Reload();
}

// A message box has no Reload and Wait buttons of its own: the Yes/No box gets its two renamed as
// it is activated, before it is painted.
LRESULT CALLBACK labelQuestionButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t className[8] = L"";
    GetClassNameW(box, className, 8);
    if (std::wstring_view(className) == L"#32770" && GetDlgItem(box, IDYES) != nullptr &&
        GetDlgItem(box, IDNO) != nullptr) {
      SetDlgItemTextW(box, IDYES, widen(reloadButtonLabel).c_str());
      SetDlgItemTextW(box, IDNO, widen(waitButtonLabel).c_str());
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

ProcessFailureHandling::ProcessFailureHandling(ProcessFailureDialogs dialogs, Clock clock, Later later)
    : dialogs_(std::move(dialogs)), clock_(std::move(clock)), later_(std::move(later)) {}

void ProcessFailureHandling::onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  // A kind no engine sends: arguments that claim success without saying stay harmless.
  auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(-1);
  const HRESULT read = args != nullptr ? args->get_ProcessFailedKind(&kind) : E_POINTER;
  const std::optional<std::int32_t> failed = SUCCEEDED(read) ? std::optional<std::int32_t>(kind) : std::nullopt;

  switch (policy_.decide(failed, clock_())) {
    case FailureAction::reload: reload(sender); return;
    case FailureAction::leaveErrorPage: logLine(reloadBudgetSpentLine()); return;
    case FailureAction::askReloadOrWait:
      // Until the answer comes the policy asks nothing more, however often the page is reported.
      later_([this, sender] {
        // The engine went while the question waited its turn: the program is ending without it.
        if (engineGone_) return;
        const HangAnswer answer = dialogs_.askReloadOrWait();
        policy_.answered(answer, clock_());
        if (answer == HangAnswer::reload && !engineGone_) reload(sender);
      });
      return;
    case FailureAction::none: return;
    case FailureAction::endProgram:
      // The view is closed for good: nothing is called on it any more. The person learns why the
      // window goes away, then the program ends.
      engineGone_ = true;
      logLine(browserProcessExitedLine);
      later_([this] {
        dialogs_.tellEngineStopped();
        endProgram(ExitStatus::failed);
      });
      return;
    case FailureAction::note: logLine(otherProcessFailedLine(failed, static_cast<std::uint32_t>(read))); return;
  }
}

HangAnswer askAboutHungPage(HWND window) {
  // The buttons are renamed in this box only: the hook goes when the question has been answered.
  const UniqueHook labels(SetWindowsHookExW(WH_CBT, labelQuestionButtons, nullptr, GetCurrentThreadId()));
  // Wait is the default button: a stray Enter must not throw away what the person typed in the page.
  const int pressed = MessageBoxW(window, widen(pageNotRespondingMessage).c_str(), widen(messageBoxCaption).c_str(),
                                  MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  // A window closed while the box was open takes its page with it: nothing is reloaded then.
  return pressed == IDYES && IsWindow(window) ? HangAnswer::reload : HangAnswer::wait;
}

void tellEngineStopped(HWND window) {
  MessageBoxW(window, widen(engineStoppedMessage).c_str(), widen(messageBoxCaption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace tessalune
