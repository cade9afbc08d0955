#include "window/browser_window.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/window_info.h"

namespace tessalune {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

SIZE clientSizeOf(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = BrowserWindow::create();
    ASSERT_NE(window, nullptr);
  }
  void closeAndRun() {
    window->destroy();
    window->run();
  }
  std::unique_ptr<BrowserWindow, BrowserWindow::KeptUntilTheEnd> window;
};

TEST_F(MainWindow, StartsAsAShownEmptyCaptioned640x480WebviewWindow) {
  HWND handle = window->handle();
  EXPECT_EQ(test::className(handle), L"webview");
  EXPECT_EQ(GetWindowLongPtrW(handle, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_EQ(test::windowText(handle), L"");
  RECT outer;
  GetWindowRect(handle, &outer);
  EXPECT_EQ(outer.right - outer.left, 640);
  EXPECT_EQ(outer.bottom - outer.top, 480);
  closeAndRun();
}

TEST_F(MainWindow, SetTitleShowsTheCaption) {
  struct Case {
    std::string title;
    std::wstring caption;
  };
  for (const Case& c : {Case{"Tessalune", L"Tessalune"}, Case{"Z\xC3\xBCrich \xE2\x9C\x93", L"Z\u00FCrich \u2713"},
                        Case{"bad \xFF byte", L"bad \uFFFD byte"}, Case{std::string("cut\0here", 8), L""}}) {
    window->setTitle(c.title);
    EXPECT_EQ(test::windowText(window->handle()), c.caption) << c.title;
  }
  closeAndRun();
}

TEST_F(MainWindow, SetSizeGivesTheExactClientAreaAndKeepsTheCorner) {
  HWND handle = window->handle();
  RECT before;
  GetWindowRect(handle, &before);
  window->setSize(1536, 864);

  const SIZE client = clientSizeOf(handle);
  EXPECT_EQ(client.cx, 1536);
  EXPECT_EQ(client.cy, 864);
  RECT after;
  GetWindowRect(handle, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(GetWindowLongPtrW(handle, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX), WS_THICKFRAME | WS_MAXIMIZEBOX);
  closeAndRun();
}

TEST_F(MainWindow, CloseEndsTheLoopAndLaterDestroysAreHarmless) {
  HWND handle = window->handle();
  PostMessageW(handle, WM_CLOSE, 0, 0);
  window->run();
  EXPECT_FALSE(IsWindow(handle));

  window->destroy();
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_FALSE(IsWindow(handle));
}

// Counts the loop's turns that take a dispatch wake-up, so tests can tell batches apart.
int wakeUps = 0;
LRESULT CALLBACK countWakeUps(int code, WPARAM removal, LPARAM lParam) {
  const MSG* message = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && removal == PM_REMOVE && message->message == WM_APP) ++wakeUps;
  return CallNextHookEx(nullptr, code, removal, lParam);
}

class Dispatch : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    wakeUps = 0;
    hook = SetWindowsHookExW(WH_GETMESSAGE, countWakeUps, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
  }
  void TearDown() override { UnhookWindowsHookEx(hook); }
  HHOOK hook = nullptr;
};

TEST_F(Dispatch, TwoTasksQueuedBeforeTheLoopTurnsRunInOneBatchInOrder) {
  std::vector<std::pair<int, int>> ran;  // task, wake-up it ran in
  window->tasks().post([&] { ran.emplace_back(1, wakeUps); });
  window->tasks().post([&] {
    ran.emplace_back(2, wakeUps);
    window->destroy();
  });
  window->run();
  EXPECT_THAT(ran, ElementsAre(Pair(1, 1), Pair(2, 1)));
  EXPECT_EQ(wakeUps, 2);  // the second wake-up found the queue empty
}

TEST_F(Dispatch, ATaskQueuedFromATaskRunsAtALaterTurnNeverInsideTheCall) {
  std::vector<std::pair<std::string, int>> ran;
  window->tasks().post([&] {
    ran.emplace_back("outer", wakeUps);
    window->tasks().post([&] {
      ran.emplace_back("inner", wakeUps);
      window->destroy();
    });
    ran.emplace_back("outer done", wakeUps);
  });
  window->run();
  EXPECT_THAT(ran, ElementsAre(Pair("outer", 1), Pair("outer done", 1), Pair("inner", 2)));
}

TEST_F(Dispatch, ATaskFromAnotherThreadRunsOnTheUiThread) {
  DWORD ranOn = 0;
  std::thread([&] {
    window->tasks().post([&] {
      ranOn = GetCurrentThreadId();
      window->destroy();
    });
  }).join();
  window->run();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
}

// Their wake-ups reach the loop before the quit message does, but the window is gone by then.
TEST_F(Dispatch, TasksQueuedBeforeTheWindowIsDestroyedNeverRun) {
  bool ran = false;
  window->tasks().post([&] { ran = true; });
  window->tasks().post([&] { ran = true; });
  SendMessageW(window->handle(), WM_CLOSE, 0, 0);
  window->run();
  EXPECT_EQ(wakeUps, 2);
  EXPECT_FALSE(ran);
}

TEST_F(Dispatch, ATaskQueuedAfterTheLoopEndedNeverRuns) {
  closeAndRun();
  bool ran = false;
  window->tasks().post([&] { ran = true; });
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(wakeUps, 1);
  EXPECT_FALSE(ran);
}

// A system modal loop on the UI thread takes the dispatch wake-ups; the tasks must run all the same,
// in order, and never inside the call that queued them. A thread timer plays the engine, whose
// events reach the program from inside whatever loop dispatches messages at the time.
struct ModalLoopRun {
  BrowserWindow* window = nullptr;
  bool inModalLoop = false;
  bool queued = false;
  std::chrono::steady_clock::time_point queuedAt;
  std::vector<std::pair<std::string, bool>> events;  // what happened, and whether inside the loop
  void (*endLoop)() = nullptr;

  void note(std::string event) { events.emplace_back(std::move(event), inModalLoop); }
};
ModalLoopRun* modalRun = nullptr;

// Queues three tasks from inside the loop; the last ends it. If the tasks never run, it ends the
// loop itself after a while, so the test fails instead of hanging.
void CALLBACK queueFromInsideTheLoop(HWND, UINT, UINT_PTR, DWORD) {
  ModalLoopRun& run = *modalRun;
  if (!run.inModalLoop) return;
  if (!run.queued) {
    run.queued = true;
    run.queuedAt = std::chrono::steady_clock::now();
    run.window->tasks().post([] {
      modalRun->note("A");
      modalRun->window->tasks().post([] {
        modalRun->note("C");
        modalRun->endLoop();
      });
      modalRun->note("A done");
    });
    run.window->tasks().post([] { modalRun->note("B"); });
    run.note("queued");
  } else if (std::chrono::steady_clock::now() - run.queuedAt > std::chrono::seconds(5)) {
    run.note("gave up");
    run.endLoop();
  }
}

class ModalLoop : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    run.window = window.get();
    modalRun = &run;
    timer = SetTimer(nullptr, 0, 20, queueFromInsideTheLoop);
    ASSERT_NE(timer, 0u);
  }
  void TearDown() override {
    KillTimer(nullptr, timer);
    modalRun = nullptr;
  }
  ModalLoopRun run;
  UINT_PTR timer = 0;
};

// Sees the window enter and leave the system's move loop or menu loop; closes the window after.
LRESULT CALLBACK watchWindowLoops(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && modalRun != nullptr && sent->hwnd == modalRun->window->handle()) {
    if (sent->message == WM_ENTERSIZEMOVE || sent->message == WM_ENTERMENULOOP) modalRun->inModalLoop = true;
    if (sent->message == WM_EXITSIZEMOVE || sent->message == WM_EXITMENULOOP) {
      modalRun->inModalLoop = false;
      modalRun->note("loop ended");
      modalRun->window->destroy();
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(ModalLoop, TasksRunInOrderWhileTheUserMovesTheWindow) {
  const HHOOK watch = SetWindowsHookExW(WH_CALLWNDPROC, watchWindowLoops, nullptr, GetCurrentThreadId());
  ASSERT_NE(watch, nullptr);
  // The keyboard move loop ends on Return or Escape.
  run.endLoop = [] { PostMessageW(modalRun->window->handle(), WM_KEYDOWN, VK_RETURN, 0); };
  PostMessageW(window->handle(), WM_SYSCOMMAND, SC_MOVE, 0);
  window->run();
  UnhookWindowsHookEx(watch);

  EXPECT_THAT(run.events, ElementsAre(Pair("queued", true), Pair("A", true), Pair("A done", true), Pair("B", true),
                                      Pair("C", true), Pair("loop ended", false)));
}

TEST_F(ModalLoop, TasksRunInOrderWhileTheSystemMenuIsOpen) {
  const HHOOK watch = SetWindowsHookExW(WH_CALLWNDPROC, watchWindowLoops, nullptr, GetCurrentThreadId());
  ASSERT_NE(watch, nullptr);
  run.endLoop = [] { EndMenu(); };
  // Alt+Space opens the system menu.
  PostMessageW(window->handle(), WM_SYSCOMMAND, SC_KEYMENU, L' ');
  window->run();
  UnhookWindowsHookEx(watch);

  EXPECT_THAT(run.events, ElementsAre(Pair("queued", true), Pair("A", true), Pair("A done", true), Pair("B", true),
                                      Pair("C", true), Pair("loop ended", false)));
}

void closeMessageBoxes() {
  for (const HWND box : test::threadWindows(test::messageBoxClass)) EndDialog(box, IDOK);
}

TEST_F(ModalLoop, TasksRunInOrderWhileAMessageBoxIsOpenAndAfterTheOnesBeforeIt) {
  run.endLoop = closeMessageBoxes;
  window->tasks().post([&] {
    run.inModalLoop = true;
    MessageBoxW(window->handle(), L"Tasks go on meanwhile", L"Tessalune", MB_OK);
    run.inModalLoop = false;
    run.note("message box closed");
    window->destroy();
  });
  // Taken in the same batch as the task that opened the box: it must not wait for the box (its own
  // wake-up reaches the box's loop), nor be overtaken by tasks queued while the box is open.
  window->tasks().post([&] { run.note("queued before the box"); });
  window->run();

  EXPECT_THAT(run.events,
              ElementsAre(Pair("queued before the box", true), Pair("queued", true), Pair("A", true),
                          Pair("A done", true), Pair("B", true), Pair("C", true), Pair("message box closed", false)));
}

TEST_F(ModalLoop, TasksStillQueuedWhenTheLoopHasEndedNeverRun) {
  closeAndRun();
  run.endLoop = closeMessageBoxes;
  bool ran = false;
  window->tasks().post([&] { ran = true; });
  run.queued = true;  // the timer only closes the box
  run.queuedAt = std::chrono::steady_clock::now() - std::chrono::seconds(5);
  run.inModalLoop = true;
  MessageBoxW(nullptr, L"Nothing runs meanwhile", L"Tessalune", MB_OK);
  EXPECT_FALSE(ran);
}

// Keyboard input for a window in this thread reaches it as typed: the loop reads messages as UTF-16
// and must not offer them to a dialog manager that reads WM_CHAR as an ANSI code.
std::vector<WPARAM> charsTyped;
LRESULT CALLBACK recordChars(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) charsTyped.push_back(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(MainWindow, CharactersReachAChildWindowAsTyped) {
  WNDCLASSEXW childClass{};
  childClass.cbSize = sizeof childClass;
  childClass.lpfnWndProc = recordChars;
  childClass.hInstance = GetModuleHandleW(nullptr);
  childClass.lpszClassName = L"TessaluneTestTypingTarget";
  RegisterClassExW(&childClass);
  const HWND child = CreateWindowExW(0, childClass.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                                     window->handle(), nullptr, childClass.hInstance, nullptr);
  ASSERT_NE(child, nullptr);

  charsTyped.clear();
  const std::vector<WPARAM> typed{L'a', 0x00E9, 0x20AC, 0x0416, 0x4E2D, 0xD83D, 0xDE00};
  for (const WPARAM c : typed) PostMessageW(child, WM_CHAR, c, 1);
  closeAndRun();
  EXPECT_EQ(charsTyped, typed);
}

}  // namespace
}  // namespace tessalune
