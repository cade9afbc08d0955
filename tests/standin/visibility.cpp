#include "tests/standin/visibility.h"

#include <algorithm>
#include <vector>

#include "tests/standin/engine.h"

namespace standin {
namespace {

std::vector<Visibility*>& views() {
  static auto* const all = new std::vector<Visibility*>;
  return *all;
}

const char* sizeKind(WPARAM kind) {
  switch (kind) {
    case SIZE_MINIMIZED: return "minimized";
    case SIZE_MAXIMIZED: return "maximized";
    default: return "restored";
  }
}

}  // namespace

// Once the program's window procedure has returned from a minimising WM_SIZE, the view must be
// hidden: that message is the program's one chance to learn of it. Each change between restored,
// minimised and maximised is traced as windowSized, with what the view then is.
LRESULT CALLBACK watchSize(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sized = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code >= 0 && sized->message == WM_SIZE) {
    const WPARAM kind =
        sized->wParam == SIZE_MINIMIZED || sized->wParam == SIZE_MAXIMIZED ? sized->wParam : SIZE_RESTORED;
    for (Visibility* view : views()) {
      if (view->top() != sized->hwnd || view->shown_as_ == kind) continue;
      view->shown_as_ = kind;
      const bool seen = view->visible_ && !view->closed_;
      trace(JsonLine().text("call", "windowSized").text("kind", sizeKind(kind)).flag("viewVisible", seen));
      if (kind == SIZE_MINIMIZED && seen) violation("visibleWhileMinimised", "WM_SIZE");
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

Visibility::Visibility(HWND area, const bool& closed)
    : area_(area),
      closed_(closed),
      shown_as_(IsIconic(top())   ? SIZE_MINIMIZED
                : IsZoomed(top()) ? SIZE_MAXIMIZED
                                  : SIZE_RESTORED) {
  static const HHOOK watching = SetWindowsHookExW(WH_CALLWNDPROCRET, watchSize, nullptr, GetCurrentThreadId());
  if (!watching) reportError("cannot watch the top-level window's size changes");
  views().push_back(this);
}

Visibility::~Visibility() { std::erase(views(), this); }

void Visibility::put(BOOL visible) {
  const bool minimised = IsIconic(top()) != FALSE;
  trace(JsonLine().text("call", "put_IsVisible").number("value", visible).flag("windowMinimised", minimised));
  visible_ = visible != FALSE;
  if (visible_ && minimised) violation("visibleWhileMinimised", "put_IsVisible");
  if (area_) ShowWindow(area_, visible_ ? SW_SHOWNA : SW_HIDE);
}

void Visibility::checkBounds(const RECT& bounds) const {
  if (IsIconic(top()) && (bounds.right <= bounds.left || bounds.bottom <= bounds.top)) {
    violation("emptyBoundsWhileMinimised", "put_Bounds");
  }
}

}  // namespace standin
