// The view's visibility, held against its top-level window's minimising. The engine's window gets no
// message when the top-level window is minimised or restored, so the host sets IsVisible false on
// SIZE_MINIMIZED and true on restore ("ICoreWebView2Controller::get_IsVisible"), and does not push
// 0x0 bounds on minimise: a view sized 0x0 keeps its page's layout size, and goes on painting and
// running its timers (WebView2Feedback #3301, staff).
#pragma once

#include <windows.h>

namespace standin {

class Visibility {
 public:
  // `area` is the view's window, shown and hidden with it; `closed` says when the view is closed for
  // good, after which nothing of it paints.
  Visibility(HWND area, const bool& closed);
  Visibility(const Visibility&) = delete;
  Visibility& operator=(const Visibility&) = delete;
  ~Visibility();

  // put_IsVisible on an open view: traced, with whether the top-level window is minimised; shown
  // while it is: violation visibleWhileMinimised.
  void put(BOOL visible);
  // put_Bounds: an empty rectangle while the top-level window is minimised is violation
  // emptyBoundsWhileMinimised.
  void checkBounds(const RECT& bounds) const;

 private:
  friend LRESULT CALLBACK watchSize(int code, WPARAM wparam, LPARAM lparam);
  HWND top() const { return GetAncestor(area_, GA_ROOT); }

  HWND area_;
  const bool& closed_;
  bool visible_ = true;  // as the engine makes a view
  // What the top-level window was when the view was made, then its last WM_SIZE's kind:
  // SIZE_RESTORED, SIZE_MINIMIZED or SIZE_MAXIMIZED.
  WPARAM shown_as_;
};

}  // namespace standin
