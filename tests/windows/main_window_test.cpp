#include "browser_window/main_window.h"

#include <objbase.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessalune {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

std::wstring captionOf(HWND window) {
  std::wstring caption(GetWindowTextLengthW(window) + 1, L'\0');
  caption.resize(GetWindowTextW(window, caption.data(), static_cast<int>(caption.size())));
  return caption;
}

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
  std::unique_ptr<BrowserWindow> window;
};

TEST_F(MainWindow, StartsAsAShownEmptyCaptioned640x480WebviewWindow) {
  HWND handle = window->handle();
  wchar_t className[32];
  GetClassNameW(handle, className, 32);
  EXPECT_STREQ(className, L"webview");
  EXPECT_EQ(GetWindowLongPtrW(handle, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_EQ(captionOf(handle), L"");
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
    EXPECT_EQ(captionOf(window->handle()), c.caption) << c.title;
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
  window->dispatch([&] { ran.emplace_back(1, wakeUps); });
  window->dispatch([&] {
    ran.emplace_back(2, wakeUps);
    window->destroy();
  });
  window->run();
  EXPECT_THAT(ran, ElementsAre(Pair(1, 1), Pair(2, 1)));
  EXPECT_EQ(wakeUps, 2);  // the second wake-up found the queue empty
}

TEST_F(Dispatch, ATaskQueuedFromATaskRunsAtALaterTurnNeverInsideTheCall) {
  std::vector<std::pair<std::string, int>> ran;
  window->dispatch([&] {
    ran.emplace_back("outer", wakeUps);
    window->dispatch([&] {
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
    window->dispatch([&] {
      ranOn = GetCurrentThreadId();
      window->destroy();
    });
  }).join();
  window->run();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST_F(Dispatch, ATaskQueuedAfterTheLoopEndedNeverRuns) {
  closeAndRun();
  bool ran = false;
  window->dispatch([&] { ran = true; });
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(wakeUps, 1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessalune

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
