// Checks the stand-in engine itself, loaded the way the program loads it, so that the end-to-end
// tests can trust what it does and what it traces.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/standin/com_object.h"
#include "tests/standin/json_line.h"
#include "tests/standin/process_measure.h"
#include "tests/standin/scenario.h"
#include "tests/standin/webview2_interfaces.h"
#include "tests/support/files.h"

namespace standin {
namespace {

using CreateEnvironment = HRESULT(__stdcall*)(PCWSTR, PCWSTR, IUnknown*,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(__stdcall*)(PCWSTR, LPWSTR*);
using CompareVersions = HRESULT(__stdcall*)(PCWSTR, PCWSTR, int*);

// Loaded once and never freed: the engine's hidden window outlives any single test.
HMODULE engine() {
  static const HMODULE module = LoadLibraryW(L"WebView2Loader.dll");
  return module;
}

template <class Function>
Function entry(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(engine(), name)));
}

// Turns the message loop, as the program's wait does, until `done` or the time is up. Messages for
// no window (how a program wakes its own loop to run queued replies) go to `on_thread_message`, one
// at a time, so that it sees them in the order they come among the engine's.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs,
               const std::function<void(const MSG&)>& onThreadMessage = {}) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_APP is the program's: its loop runs its queued tasks on it, whichever window it is for.
      EXPECT_FALSE(message.message == WM_APP && message.hwnd) << "the engine posted WM_APP to a window";
      if (!message.hwnd && onThreadMessage) {
        onThreadMessage(message);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

void pumpFor(DWORD ms) {
  pumpUntil([] { return false; }, ms);
}

// A handler as the program writes one; `answers_own` false makes it refuse its own IID.
template <class Interface, class Result>
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted through its interface
class Handler final : public Interface {
 public:
  explicit Handler(bool answersOwn = true) : answers_own_(answersOwn) {}

  HRESULT __stdcall QueryInterface(REFIID requested, void** out) override {
    if (requested == IID_IUnknown || (answers_own_ && requested == Interface::iid)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 1; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall Invoke(HRESULT code, Result* created) override {
    ++calls;
    errorCode = code;
    result = Ref<Result>(created);
    return S_OK;
  }

  int calls = 0;
  HRESULT errorCode = E_FAIL;
  Ref<Result> result;

 private:
  bool answers_own_;
};

using EnvironmentHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// Event handlers are registered and kept, never called in these tests.
template <class Interface, class Sender, class Args>
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted through its interface
class EventHandler final : public Interface {
 public:
  HRESULT __stdcall QueryInterface(REFIID requested, void** out) override {
    *out = requested == IID_IUnknown || requested == Interface::iid ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 1; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall Invoke(Sender*, Args*) override { return S_OK; }
};

// A handler that does what the test says.
template <class Interface, class Sender, class Args>
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted through its interface
class CallbackHandler final : public Interface {
 public:
  explicit CallbackHandler(std::function<void(Sender*, Args*)> onInvoke) : on_invoke_(std::move(onInvoke)) {}

  HRESULT __stdcall QueryInterface(REFIID requested, void** out) override {
    *out = requested == IID_IUnknown || requested == Interface::iid ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 1; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall Invoke(Sender* sender, Args* args) override {
    on_invoke_(sender, args);
    return S_OK;
  }

 private:
  std::function<void(Sender*, Args*)> on_invoke_;
};

using MessageHandler = CallbackHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2,
                                       ICoreWebView2WebMessageReceivedEventArgs>;
using PermissionHandler = CallbackHandler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2,
                                          ICoreWebView2PermissionRequestedEventArgs>;

// Takes the string a call handed out, as a program must, and frees it.
std::optional<std::wstring> take(LPWSTR string) {
  if (!string) return std::nullopt;
  std::wstring text(string);
  CoTaskMemFree(string);
  return text;
}

std::vector<UINT> closesReceived;
// For each close: whether a posted message (a completion, say) was already waiting in the queue.
std::vector<bool> postedWaitingAtClose;

LRESULT CALLBACK shellProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    closesReceived.push_back(message);
    postedWaitingAtClose.push_back((HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) != 0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A window like the program's, which the engine looks at and closes. Never shown: under Wine
// without a window manager, destroying a shown top-level window stalls for two seconds.
class ShellWindow {
 public:
  ShellWindow() {
    static const ATOM registered = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = shellProcedure;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.lpszClassName = L"webview";
      return RegisterClassExW(&windowClass);
    }();
    EXPECT_NE(registered, 0);
    RECT outer{0, 0, 640, 480};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    handle = CreateWindowExW(0, L"webview", L"Tessalune", WS_OVERLAPPEDWINDOW, 10, 10, outer.right - outer.left,
                             outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    closesReceived.clear();
    postedWaitingAtClose.clear();
  }
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() { DestroyWindow(handle); }

  HWND handle;
};

rapidjson::Document parsed(const std::string& line) {
  rapidjson::Document json;
  json.Parse(line.data(), line.size());
  EXPECT_TRUE(!json.HasParseError() && json.IsObject()) << "not a JSON object: " << line;
  return json;
}

std::filesystem::path tempPath(const std::wstring& name) {
  return std::filesystem::temp_directory_path() / (std::to_wstring(GetCurrentProcessId()) + L"-" + name);
}

class StandinEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(engine(), nullptr) << "WebView2Loader.dll not beside the test";
    DeleteFileW(trace_file_.c_str());
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_TRACE", trace_file_.c_str());
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_SCENARIO", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_TRACE", nullptr);
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_SCENARIO", nullptr);
    DeleteFileW(trace_file_.c_str());
    DeleteFileW(scenario_file_.c_str());
  }

  void useScenario(const std::string& text) {
    std::ofstream(scenario_file_, std::ios::binary) << text;
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_SCENARIO", scenario_file_.c_str());
  }

  std::vector<std::string> traceLines() const {
    return tessalune::test::splitLines(tessalune::test::readFile(trace_file_));
  }

  // Just the "call" of each trace line, for checking order.
  std::vector<std::string> traceCalls() const {
    std::vector<std::string> calls;
    for (const std::string& line : traceLines()) {
      const rapidjson::Document json = parsed(line);
      const bool named = json.IsObject() && json.HasMember("call") && json["call"].IsString();
      calls.push_back(named ? json["call"].GetString() : "<no call>");
    }
    return calls;
  }

  // The trace from the line after the last `call` on, timings dropped and handed-out strings
  // numbered from 1 in the order they first appear, so that expected lines can be written out whole.
  std::vector<std::string> traceAfter(const std::string& call) const {
    const std::vector<std::string> lines = traceLines();
    const std::vector<std::string> calls = traceCalls();
    const auto last = std::find(calls.rbegin(), calls.rend(), call);
    EXPECT_NE(last, calls.rend()) << "no " << call << " in the trace";
    std::vector<std::string> after;
    std::vector<int64_t> numbers;
    for (auto line = lines.begin() + (calls.rend() - last); line != lines.end(); ++line) {
      rapidjson::Document json = parsed(*line);
      if (!json.IsObject()) continue;
      if (const auto timing = json.FindMember("elapsedUs"); timing != json.MemberEnd()) json.EraseMember(timing);
      if (const auto string = json.FindMember("string"); string != json.MemberEnd() && string->value.IsInt64()) {
        auto known = std::find(numbers.begin(), numbers.end(), string->value.GetInt64());
        if (known == numbers.end()) known = numbers.insert(known, string->value.GetInt64());
        string->value.SetInt64(known - numbers.begin() + 1);
      }
      rapidjson::StringBuffer text;
      rapidjson::Writer<rapidjson::StringBuffer> writer(text);
      json.Accept(writer);
      after.emplace_back(text.GetString(), text.GetSize());
    }
    return after;
  }

  static HRESULT request(EnvironmentHandler& handler) {
    return entry<CreateEnvironment>("CreateCoreWebView2EnvironmentWithOptions")(
        nullptr, L"C:\\Users\\someone\\AppData\\Roaming\\tessalune.exe", nullptr, &handler);
  }

  // Runs the start up to a controller, as the program does.
  Ref<ICoreWebView2Controller> startController(HWND parent, ControllerHandler& handler) {
    EnvironmentHandler environmentHandler;
    EXPECT_EQ(request(environmentHandler), S_OK);
    EXPECT_TRUE(pumpUntil([&] { return environmentHandler.calls > 0; }, 5000));
    if (!environmentHandler.result) return {};
    environments_.push_back(environmentHandler.result);
    EXPECT_EQ(environmentHandler.result->CreateCoreWebView2Controller(parent, &handler), S_OK);
    EXPECT_EQ(handler.calls, 0) << "completed inside the call";
    EXPECT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
    return handler.result;
  }

  // The controller's core view, held.
  static Ref<ICoreWebView2> viewOf(ICoreWebView2Controller* controller) {
    ICoreWebView2* view = nullptr;
    EXPECT_EQ(controller->get_CoreWebView2(&view), S_OK);
    Ref<ICoreWebView2> held(view);
    if (view) view->Release();
    return held;
  }

  // A core view of a started controller, both held as the program holds them: the controller's last
  // release closes the view.
  struct HeldView {
    Ref<ICoreWebView2Controller> controller;
    Ref<ICoreWebView2> view;
    ICoreWebView2* operator->() const { return view.get(); }
    ICoreWebView2* get() const { return view.get(); }
    explicit operator bool() const { return static_cast<bool>(view); }
  };
  HeldView startView(HWND parent) {
    ControllerHandler handler;
    Ref<ICoreWebView2Controller> controller = startController(parent, handler);
    if (!controller) return {};
    Ref<ICoreWebView2> view = viewOf(controller.get());
    return {std::move(controller), std::move(view)};
  }

 private:
  // Held as the program holds them, until the end: an environment that goes earlier says so in the trace.
  std::vector<Ref<ICoreWebView2Environment>> environments_;
  // A file of each test's own: the engine keeps its trace file open while the name stays the same.
  std::filesystem::path trace_file_ =
      tempPath(toUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L"-trace.jsonl");
  std::filesystem::path scenario_file_ = tempPath(L"standin-scenario.txt");
};

TEST_F(StandinEngine, EnvironmentCompletesFromTheMessageLoopNotInsideTheCall) {
  EnvironmentHandler handler;
  ASSERT_EQ(request(handler), S_OK);
  EXPECT_EQ(handler.calls, 0);

  ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.errorCode, S_OK);
  ASSERT_TRUE(handler.result);
  void* same = nullptr;
  ASSERT_EQ(handler.result->QueryInterface(ICoreWebView2Environment::iid, &same), S_OK);
  static_cast<IUnknown*>(same)->Release();
  EXPECT_EQ(handler.result->QueryInterface(ICoreWebView2Controller::iid, &same), E_NOINTERFACE);

  EXPECT_EQ(traceLines(), (std::vector<std::string>{
                              R"({"call":"CreateCoreWebView2EnvironmentWithOptions","browserExecutableFolder":null,)"
                              R"("userDataFolder":"C:\\Users\\someone\\AppData\\Roaming\\tessalune.exe",)"
                              R"("environmentOptions":null,"handlerAnswers":true})",
                              R"({"call":"environmentCompleted","errorCode":"0x00000000","handlerAnswers":true})",
                          }));
}

TEST_F(StandinEngine, ScenarioDecidesTheEnvironmentOutcome) {
  struct Case {
    const char* scenario;
    HRESULT immediate;
    bool completes;
    HRESULT errorCode;
    bool environment;
  };
  const Case cases[] = {
      {"# defaults\n\n", S_OK, true, S_OK, true},
      {"environment_result=0x80004005\n", S_OK, true, E_FAIL, false},
      {"environment_result=0x00000001\r\n", S_OK, true, S_FALSE, true},
      {"create_result=0x80070002\n", static_cast<HRESULT>(0x80070002), false, 0, false},
      {"create_result=0x00000001\n", S_FALSE, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    useScenario(c.scenario);
    EnvironmentHandler handler;
    EXPECT_EQ(request(handler), c.immediate);
    if (c.completes) {
      ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
      EXPECT_EQ(handler.errorCode, c.errorCode);
      EXPECT_EQ(static_cast<bool>(handler.result), c.environment);
    } else {
      pumpFor(300);
      EXPECT_EQ(handler.calls, 0);
    }
  }
}

TEST_F(StandinEngine, DelayHoldsCompletionsBack) {
  useScenario("delay_ms=400\n");
  EnvironmentHandler handler;
  const ULONGLONG asked = GetTickCount64();
  ASSERT_EQ(request(handler), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
  EXPECT_GE(GetTickCount64() - asked, 350u);
}

TEST_F(StandinEngine, HandlerThatDisownsItsInterfaceShowsInTheTrace) {
  EnvironmentHandler handler(false);
  ASSERT_EQ(request(handler), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
  for (const std::string& line : traceLines())
    EXPECT_NE(line.find(R"("handlerAnswers":false)"), std::string::npos) << line;
}

TEST_F(StandinEngine, StartsAViewTheWayTheProgramDoes) {
  ShellWindow shell;
  ControllerHandler handler;
  const Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
  ASSERT_TRUE(controller);
  EXPECT_EQ(handler.errorCode, S_OK);

  const Ref<ICoreWebView2> view = viewOf(controller.get());
  ASSERT_TRUE(view);

  EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2, ICoreWebView2WebMessageReceivedEventArgs>
      onMessage;
  EventHandler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2, ICoreWebView2PermissionRequestedEventArgs>
      onPermission;
  EventHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2, ICoreWebView2WebResourceRequestedEventArgs>
      onResource;
  EventHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2, ICoreWebView2NavigationCompletedEventArgs>
      onNavigation;
  EventHandler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller,
               ICoreWebView2AcceleratorKeyPressedEventArgs>
      onKey;
  EventHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2, ICoreWebView2ProcessFailedEventArgs> onFailure;
  EventRegistrationToken token{};
  EXPECT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
  EXPECT_EQ(view->add_PermissionRequested(&onPermission, &token), S_OK);
  EXPECT_EQ(view->add_WebResourceRequested(&onResource, &token), S_OK);
  EXPECT_EQ(view->add_NavigationCompleted(&onNavigation, &token), S_OK);
  EXPECT_EQ(controller->add_AcceleratorKeyPressed(&onKey, &token), S_OK);
  EXPECT_EQ(view->add_ProcessFailed(&onFailure, &token), S_OK);
  EXPECT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"window.x=1", nullptr), S_OK);

  EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 300, 200}), S_OK);
  const HWND area = GetWindow(shell.handle, GW_CHILD);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(area, GWL_STYLE) & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  RECT client{};
  GetClientRect(area, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 200);

  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view->get_Settings(&settings), S_OK);
  EXPECT_EQ(settings->put_AreDefaultContextMenusEnabled(FALSE), S_OK);
  settings->Release();
  EXPECT_EQ(view->Navigate(L"https://example.test/\"quoted\"\\path"), S_OK);
  EXPECT_EQ(view->Reload(), S_OK);

  const std::vector<std::string> lines = traceLines();
  EXPECT_EQ(traceCalls(),
            (std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions", "environmentCompleted",
                                      "CreateCoreWebView2Controller", "controllerCompleted", "get_CoreWebView2",
                                      "add_WebMessageReceived", "add_PermissionRequested", "add_WebResourceRequested",
                                      "add_NavigationCompleted", "add_AcceleratorKeyPressed", "add_ProcessFailed",
                                      "AddScriptToExecuteOnDocumentCreated", "put_Bounds", "get_Settings",
                                      "put_AreDefaultContextMenusEnabled", "Navigate", "Reload"}));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[2], R"({"call":"CreateCoreWebView2Controller","parentClass":"webview","parentCaption":"Tessalune",)"
                      R"("parentIsTopLevel":true,"handlerAnswers":true})");
  for (size_t i = 5; i < 11; ++i) EXPECT_NE(lines[i].find(R"("handlerAnswers":true)"), std::string::npos) << lines[i];
  EXPECT_EQ(lines[11], R"({"call":"AddScriptToExecuteOnDocumentCreated","script":"window.x=1","handler":null})");
  EXPECT_EQ(lines[12], R"({"call":"put_Bounds","left":0,"top":0,"right":300,"bottom":200})");
  EXPECT_EQ(lines[13], R"({"call":"get_Settings","result":"0x00000000"})");
  EXPECT_EQ(lines[14], R"({"call":"put_AreDefaultContextMenusEnabled","value":0,"result":"0x00000000"})");
  char style[16];
  std::snprintf(style, sizeof style, "0x%08x", static_cast<unsigned>(GetWindowLongPtrW(shell.handle, GWL_STYLE)));
  EXPECT_EQ(lines[15], R"({"call":"Navigate","uri":"https://example.test/\"quoted\"\\path","windowClass":"webview",)"
                       R"("windowCaption":"Tessalune","windowStyle":")" +
                           std::string(style) + R"(","clientWidth":640,"clientHeight":480})");
  EXPECT_EQ(lines[16], R"({"call":"Reload","insideHandler":false})");
}

TEST_F(StandinEngine, FailedControllerComesWithoutAView) {
  useScenario("controller_result=0x80070005\n");
  ShellWindow shell;
  ControllerHandler handler;
  EXPECT_FALSE(startController(shell.handle, handler));
  EXPECT_EQ(handler.errorCode, E_ACCESSDENIED);
  EXPECT_EQ(GetWindow(shell.handle, GW_CHILD), nullptr);
}

TEST_F(StandinEngine, ClosesTheProgramWindowWhenTold) {
  {
    SCOPED_TRACE("close_during_wait");
    useScenario("close_during_wait=1\n");
    ShellWindow shell;
    EnvironmentHandler handler;
    ASSERT_EQ(request(handler), S_OK);
    EXPECT_TRUE(pumpUntil([] { return !closesReceived.empty(); }, 5000));
    pumpFor(200);
    EXPECT_EQ(handler.calls, 0);
  }
  {
    SCOPED_TRACE("close_after_navigate_ms");
    useScenario("close_after_navigate_ms=100\n");
    ShellWindow shell;
    ControllerHandler handler;
    const Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
    ASSERT_TRUE(controller);
    const Ref<ICoreWebView2> view = viewOf(controller.get());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Navigate(L"https://example.test/"), S_OK);
    EXPECT_TRUE(closesReceived.empty());
    EXPECT_TRUE(pumpUntil([] { return !closesReceived.empty(); }, 5000));
    EXPECT_EQ(traceCalls().back(), "closeWindow");
  }
}

TEST_F(StandinEngine, ClosesTheWindowAtTheMomentOfTheStartItIsTold) {
  struct Case {
    const char* moment;
    std::vector<std::string> calls;  // from the environment's completion on
    bool completionQueued;           // the completion was already waiting in the queue when the close came
  };
  const Case cases[] = {
      {"environment_queued",
       {"closeWindow", "environmentCompleted", "CreateCoreWebView2Controller", "controllerCompleted",
        "get_CoreWebView2", "put_Bounds", "put_Bounds"},
       true},
      {"environment_completed",
       {"environmentCompleted", "closeWindow", "CreateCoreWebView2Controller", "controllerCompleted",
        "get_CoreWebView2", "put_Bounds", "put_Bounds"},
       false},
      {"controller_queued",
       {"environmentCompleted", "CreateCoreWebView2Controller", "closeWindow", "controllerCompleted",
        "get_CoreWebView2", "put_Bounds", "put_Bounds"},
       true},
      {"controller_completed",
       {"environmentCompleted", "CreateCoreWebView2Controller", "controllerCompleted", "closeWindow",
        "get_CoreWebView2", "put_Bounds", "put_Bounds"},
       false},
      {"first_bounds",
       {"environmentCompleted", "CreateCoreWebView2Controller", "controllerCompleted", "get_CoreWebView2", "put_Bounds",
        "closeWindow", "put_Bounds"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    useScenario(std::string("close_during_start=") + c.moment + "\n");
    ShellWindow shell;
    ControllerHandler handler;
    const Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(viewOf(controller.get()));
    EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 300, 200}), S_OK);
    EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 400, 300}), S_OK);

    const std::vector<std::string> calls = traceCalls();
    const auto request = std::find(calls.rbegin(), calls.rend(), "CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_NE(request, calls.rend());
    EXPECT_EQ(std::vector<std::string>(request.base(), calls.end()), c.calls);
    EXPECT_EQ(postedWaitingAtClose, std::vector<bool>{c.completionQueued});
    const std::vector<std::string> lines = traceLines();
    EXPECT_EQ(std::count(lines.begin() + (calls.rend() - request), lines.end(),
                         R"({"call":"closeWindow","windowClass":"webview","sent":true})"),
              1);
  }
}

TEST_F(StandinEngine, MeasuresTheProcessWhenTheScenarioAsks) {
  useScenario("measure_process=1\nclose_after_navigate_ms=0\n");
  ShellWindow shell;
  const ProcessMeasure before = measureProcess();
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->Navigate(L"https://example.test/"), S_OK);
  ASSERT_TRUE(pumpUntil([] { return !closesReceived.empty(); }, 5000));
  const ProcessMeasure after = measureProcess();

  // Each measure lies between the test's own, taken before and after with the same clock and
  // counters; neither the time nor the peak goes back.
  long long lastUs = before.sinceStartUs;
  long long lastPeak = static_cast<long long>(before.peakWorkingSetBytes);
  ASSERT_GT(lastUs, 0);
  ASSERT_GT(lastPeak, 0);
  for (const char* call : {"CreateCoreWebView2EnvironmentWithOptions", "environmentCompleted", "controllerCompleted",
                           "Navigate", "closeWindow"}) {
    SCOPED_TRACE(call);
    const std::vector<std::string> lines = traceLines();
    const std::vector<std::string> calls = traceCalls();
    const auto found = std::find(calls.begin(), calls.end(), call);
    ASSERT_NE(found, calls.end());
    const rapidjson::Document json = parsed(lines[found - calls.begin()]);
    ASSERT_TRUE(json.HasMember("sinceProcessStartUs") && json["sinceProcessStartUs"].IsInt64());
    ASSERT_TRUE(json.HasMember("peakWorkingSetBytes") && json["peakWorkingSetBytes"].IsInt64());
    EXPECT_GE(json["sinceProcessStartUs"].GetInt64(), lastUs);
    EXPECT_GE(json["peakWorkingSetBytes"].GetInt64(), lastPeak);
    lastUs = json["sinceProcessStartUs"].GetInt64();
    lastPeak = json["peakWorkingSetBytes"].GetInt64();
  }
  EXPECT_LE(lastUs, after.sinceStartUs);
  EXPECT_LE(lastPeak, static_cast<long long>(after.peakWorkingSetBytes));
}

TEST_F(StandinEngine, SettingsCallsFailAsTheScenarioSays) {
  struct Case {
    const char* scenario;
    HRESULT getSettings;
    HRESULT contextMenus;
    HRESULT devTools;
  };
  const Case cases[] = {
      {"settings_result=0x80004005\n", E_FAIL, S_OK, S_OK},
      {"context_menus_result=0x80070005\n", S_OK, E_ACCESSDENIED, S_OK},
      {"dev_tools_result=0x8badf00d\n", S_OK, S_OK, static_cast<HRESULT>(0x8badf00d)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    useScenario(c.scenario);
    ShellWindow shell;
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    ICoreWebView2Settings* settings = reinterpret_cast<ICoreWebView2Settings*>(1);
    EXPECT_EQ(view->get_Settings(&settings), c.getSettings);
    if (FAILED(c.getSettings)) {
      EXPECT_EQ(settings, nullptr);
      continue;
    }
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->put_AreDefaultContextMenusEnabled(FALSE), c.contextMenus);
    EXPECT_EQ(settings->put_AreDevToolsEnabled(FALSE), c.devTools);
    settings->Release();
  }
  EXPECT_EQ(traceAfter("put_AreDefaultContextMenusEnabled"),
            (std::vector<std::string>{R"({"call":"put_AreDevToolsEnabled","value":0,"result":"0x8badf00d"})",
                                      R"({"call":"controllerDestroyed"})"}));
}

// What the end-to-end tests rely on to see a program use what a failed call left behind.
TEST_F(StandinEngine, AFailedCallLeavesAPointerWhoseEveryUseIsTraced) {
  useScenario("failures_fill_out=1\ncore_view_result=0x80004005\n");
  ShellWindow shell;
  ControllerHandler handler;
  const Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
  ASSERT_TRUE(controller);

  ICoreWebView2* leftView = nullptr;
  EXPECT_EQ(controller->get_CoreWebView2(&leftView), E_FAIL);
  ASSERT_NE(leftView, nullptr);
  EXPECT_EQ(leftView->Navigate(L"https://page.test/"), E_UNEXPECTED);
  EXPECT_EQ(traceAfter("get_CoreWebView2"),
            (std::vector<std::string>{R"({"call":"leftPointerUsed","leftBy":"get_CoreWebView2"})"}));

  // Past the core view, a view that works, whose settings and messages fail.
  useScenario("failures_fill_out=1\nsettings_result=0x80070005\npage_message_nonstring={\"id\":1}\n");
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);
  ICoreWebView2Settings* leftSettings = nullptr;
  EXPECT_EQ(view->get_Settings(&leftSettings), E_ACCESSDENIED);
  ASSERT_NE(leftSettings, nullptr);
  leftSettings->Release();
  EXPECT_EQ(traceAfter("get_Settings"),
            (std::vector<std::string>{R"({"call":"leftPointerUsed","leftBy":"get_Settings"})"}));

  bool received = false;
  MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR text = nullptr;
    EXPECT_EQ(args->TryGetWebMessageAsString(&text), E_INVALIDARG);
    EXPECT_NE(text, nullptr);
    CoTaskMemFree(text);
    received = true;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return received; }, 5000));
  EXPECT_EQ(traceAfter("webMessageReceived"),
            (std::vector<std::string>{
                R"({"call":"TryGetWebMessageAsString","leftPointer":true,"result":"0x80070057"})",
                R"({"call":"CoTaskMemFree","leftBy":"TryGetWebMessageAsString"})",
            }));
}

TEST_F(StandinEngine, PageMessagesReachTheHandlerFromTheMessageLoopWithStringsToFree) {
  useScenario(
      "page_message=hello\n"
      "page_message_quoted=\" two\\nlines \\u00e9 \"\n"
      "page_message_nonstring={\"id\": 1}\n");
  ShellWindow shell;
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);

  struct Received {
    HRESULT result;
    std::optional<std::wstring> text;
    std::optional<std::wstring> json;
    bool sameSender;
  };
  std::vector<Received> received;
  // Kept, then freed at the end: only a real free may show in the trace.
  std::vector<LPWSTR> sources;
  MessageHandler onMessage([&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    LPWSTR json = nullptr;
    LPWSTR source = nullptr;
    const HRESULT result = args->TryGetWebMessageAsString(&text);
    EXPECT_EQ(args->get_WebMessageAsJson(&json), S_OK);
    EXPECT_EQ(args->get_Source(&source), S_OK);
    sources.push_back(source);
    EXPECT_EQ(sender->PostWebMessageAsString(text ? text : L""), S_OK);
    received.push_back({result, take(text), take(json), sender == view.get()});
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://page.test/app"), S_OK);
  EXPECT_TRUE(received.empty()) << "delivered inside Navigate";
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 3; }, 5000));
  pumpFor(100);
  ASSERT_EQ(received.size(), 3u) << "a message came twice";

  EXPECT_EQ(received[0].result, S_OK);
  EXPECT_EQ(received[0].text, L"hello");
  EXPECT_EQ(received[0].json, L"\"hello\"");
  EXPECT_EQ(received[1].result, S_OK);
  EXPECT_EQ(received[1].text, L" two\nlines \u00e9 ");
  EXPECT_EQ(received[1].json, L"\" two\\nlines \u00e9 \"");
  EXPECT_EQ(received[2].result, E_INVALIDARG);
  EXPECT_EQ(received[2].text, std::nullopt);
  EXPECT_EQ(received[2].json, L"{\"id\":1}");
  for (const Received& r : received) EXPECT_TRUE(r.sameSender);
  for (LPWSTR source : sources) EXPECT_STREQ(source, L"https://page.test/app");

  EXPECT_EQ(traceAfter("Navigate"),
            (std::vector<std::string>{
                R"({"call":"navigationStarting","uri":"https://page.test/app","navigationId":1})",
                R"({"call":"navigationCompleted","navigationId":1,"webErrorStatus":0})",
                R"({"call":"webMessageReceived","message":"hello","json":"\"hello\""})",
                R"({"call":"TryGetWebMessageAsString","string":1})",
                R"({"call":"get_WebMessageAsJson","string":2})",
                R"({"call":"get_Source","string":3})",
                R"({"call":"PostWebMessageAsString","message":"hello","insideHandler":true})",
                R"({"call":"CoTaskMemFree","string":1})",
                R"({"call":"CoTaskMemFree","string":2})",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line split in two
                "{\"call\":\"webMessageReceived\",\"message\":\" two\\nlines \xC3\xA9 \","
                "\"json\":\"\\\" two\\\\nlines \xC3\xA9 \\\"\"}",
                R"({"call":"TryGetWebMessageAsString","string":4})",
                R"({"call":"get_WebMessageAsJson","string":5})",
                R"({"call":"get_Source","string":6})",
                "{\"call\":\"PostWebMessageAsString\",\"message\":\" two\\nlines \xC3\xA9 \",\"insideHandler\":true}",
                R"({"call":"CoTaskMemFree","string":4})",
                R"({"call":"CoTaskMemFree","string":5})",
                R"({"call":"webMessageReceived","message":null,"json":"{\"id\":1}"})",
                R"({"call":"TryGetWebMessageAsString","string":null,"result":"0x80070057"})",
                R"({"call":"get_WebMessageAsJson","string":7})",
                R"({"call":"get_Source","string":8})",
                R"({"call":"PostWebMessageAsString","message":"","insideHandler":true})",
                R"({"call":"CoTaskMemFree","string":7})",
            }));

  for (LPWSTR source : sources) CoTaskMemFree(source);
  // A program that frees a string twice: the second free is seen, and kept from the heap.
  CoTaskMemFree(sources[0]);
  const std::vector<std::string> after = traceAfter("Navigate");
  EXPECT_EQ(std::vector(after.end() - 4, after.end()), (std::vector<std::string>{
                                                           R"({"call":"CoTaskMemFree","string":3})",
                                                           R"({"call":"CoTaskMemFree","string":6})",
                                                           R"({"call":"CoTaskMemFree","string":8})",
                                                           R"({"call":"CoTaskMemFree","string":3,"again":true})",
                                                       }));
}

TEST_F(StandinEngine, PermissionRequestsAreAnsweredThroughTheirArguments) {
  useScenario(
      "permission_request=6 https://workspace.test/\n"
      "permission_request=99   https://other.test:8443/x y\n");
  ShellWindow shell;
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);

  struct Asked {
    COREWEBVIEW2_PERMISSION_KIND kind;
    std::optional<std::wstring> uri;
    BOOL userInitiated;
    COREWEBVIEW2_PERMISSION_STATE stateBefore;
  };
  std::vector<Asked> asked;
  Ref<ICoreWebView2PermissionRequestedEventArgs> kept;
  PermissionHandler onPermission([&](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
    Asked a{};
    LPWSTR uri = nullptr;
    EXPECT_EQ(args->get_PermissionKind(&a.kind), S_OK);
    EXPECT_EQ(args->get_Uri(&uri), S_OK);
    a.uri = take(uri);
    EXPECT_EQ(args->get_IsUserInitiated(&a.userInitiated), S_OK);
    EXPECT_EQ(args->get_State(&a.stateBefore), S_OK);
    const COREWEBVIEW2_PERMISSION_STATE answer =
        asked.empty() ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    EXPECT_EQ(args->put_State(answer), S_OK);
    ICoreWebView2Deferral* deferral = nullptr;
    EXPECT_EQ(args->GetDeferral(&deferral), E_NOTIMPL);
    kept = Ref(args);
    asked.push_back(a);
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_PermissionRequested(&onPermission, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://workspace.test/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }, 5000));
  // Answered after the handler has returned: the engine has already gone on without it, and the
  // answer is lost.
  EXPECT_EQ(kept->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY), S_OK);
  COREWEBVIEW2_PERMISSION_STATE state{};
  EXPECT_EQ(kept->get_State(&state), S_OK);
  EXPECT_EQ(state, COREWEBVIEW2_PERMISSION_STATE_DEFAULT);

  EXPECT_EQ(asked[0].kind, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ);
  EXPECT_EQ(asked[0].uri, L"https://workspace.test/");
  EXPECT_EQ(asked[1].kind, 99);
  EXPECT_EQ(asked[1].uri, L"https://other.test:8443/x y");
  for (const Asked& a : asked) {
    EXPECT_EQ(a.userInitiated, TRUE);
    EXPECT_EQ(a.stateBefore, COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
  }
  EXPECT_EQ(traceAfter("Navigate"), (std::vector<std::string>{
                                        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line split in two
                                        R"({"call":"navigationStarting","uri":"https://workspace.test/",)"
                                        R"("navigationId":1})",
                                        R"({"call":"navigationCompleted","navigationId":1,"webErrorStatus":0})",
                                        R"({"call":"permissionRequested","kind":6,"uri":"https://workspace.test/"})",
                                        R"({"call":"get_Uri","string":1})",
                                        R"({"call":"CoTaskMemFree","string":1})",
                                        R"({"call":"put_State","state":1,"insideHandler":true})",
                                        R"({"call":"GetDeferral","unexpected":true})",
                                        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line split in two
                                        R"({"call":"permissionRequested","kind":99,)"
                                        R"("uri":"https://other.test:8443/x y"})",
                                        R"({"call":"get_Uri","string":2})",
                                        R"({"call":"CoTaskMemFree","string":2})",
                                        R"({"call":"put_State","state":0,"insideHandler":true})",
                                        R"({"call":"GetDeferral","unexpected":true})",
                                        R"({"call":"put_State","state":2,"insideHandler":false})",
                                        R"({"call":"violation","rule":"permissionStateAfterHandler",)"
                                        R"("method":"put_State"})",
                                    }));
}

using FailureHandler =
    CallbackHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2, ICoreWebView2ProcessFailedEventArgs>;

TEST_F(StandinEngine, EventsWaitWhileAHandlerIsOnTheStackAndALoopTurnedInsideItIsTraced) {
  useScenario(
      "process_failed=2\n"
      "process_failed_unreadable=0x80004005\n"
      "process_failed=0\n");
  ShellWindow shell;
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);

  struct Raised {
    HRESULT result;
    Enum32 kind;
  };
  std::vector<Raised> raised;
  bool deliveredInside = true;
  FailureHandler onFailure([&](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
    Raised r{E_FAIL, -1};
    r.result = args->get_ProcessFailedKind(&r.kind);
    raised.push_back(r);
    // The first one reloads, then opens a dialog the shell owns and turns its own loop: the second
    // report, due at once, waits until this handler has returned.
    if (raised.size() == 1) {
      EXPECT_EQ(sender->Reload(), S_OK);
      const HWND box = CreateWindowExW(0, L"#32770", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, shell.handle, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
      deliveredInside = pumpUntil([&] { return raised.size() == 2; }, 1000);
      DestroyWindow(box);
    }
    // The view closes once the handlers have returned, not before they run.
    if (r.result == S_OK && r.kind == 0) {
      EXPECT_EQ(sender->Reload(), S_OK) << "closed before its handlers ran";
    }
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_ProcessFailed(&onFailure, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
  EXPECT_TRUE(raised.empty()) << "raised inside Navigate";
  ASSERT_TRUE(pumpUntil([&] { return raised.size() == 3; }, 5000));
  EXPECT_FALSE(deliveredInside) << "an event was raised while a handler was on the stack";

  EXPECT_EQ(raised[0].result, S_OK);
  EXPECT_EQ(raised[0].kind, 2);
  EXPECT_EQ(raised[1].result, E_FAIL);
  EXPECT_EQ(raised[2].result, S_OK);
  EXPECT_EQ(raised[2].kind, 0);
  // Once the browser process is gone the view is closed: it refuses, and its handlers are gone.
  EXPECT_EQ(view->ExecuteScript(L"1", nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(view->add_ProcessFailed(&onFailure, &token), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(traceAfter("Navigate"),
            (std::vector<std::string>{
                R"({"call":"navigationStarting","uri":"https://page.test/","navigationId":1})",
                R"({"call":"navigationCompleted","navigationId":1,"webErrorStatus":0})",
                R"({"call":"processFailed","kind":2,"openBoxes":0})",
                R"({"call":"Reload","insideHandler":true})",
                // NOLINTBEGIN(bugprone-suspicious-missing-comma): lines split in two
                R"({"call":"reentrancy","inside":"ProcessFailed handler","saw":"a dialog made",)"
                R"("message":"0x00000000","windowClass":"#32770"})",
                R"({"call":"reentrancy","inside":"ProcessFailed handler","saw":"a message taken from the queue",)"
                R"("message":"0x00000400","windowClass":"TessaluneStandinDispatch"})",
                // NOLINTEND(bugprone-suspicious-missing-comma)
                R"({"call":"processFailedHandled"})",
                R"({"call":"processFailed","kind":null,"kindResult":"0x80004005","openBoxes":0})",
                R"({"call":"processFailedHandled"})",
                R"({"call":"processFailed","kind":0,"openBoxes":0})",
                R"({"call":"Reload","insideHandler":true})",
                R"({"call":"processFailedHandled"})",
                R"({"call":"ExecuteScript","closed":true,"result":"0x8007139f"})",
                R"({"call":"add_ProcessFailed","closed":true,"result":"0x8007139f"})",
            }));
}

// The reentrancy detector, by each of its ways in: every row turns a loop inside the page message's
// handler, and its way must be among what the stand-in saw. A loop that only peeks is seen only as
// messages taken.
TEST_F(StandinEngine, TheReentrancyDetectorFiresForEachWayIn) {
  struct Row {
    const char* name;
    bool shown;  // the move loop and the menu need a window on screen
    std::function<void(HWND)> loop;
    std::vector<std::string> saw;  // every way expected, or those among others
    bool only;
  };
  const Row rows[] = {
      {"a loop that only peeks",
       false,
       [](HWND shell) {
         PostMessageW(shell, WM_NULL, 0, 0);
         MSG message;
         while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
       },
       {"a message taken from the queue"},
       true},
      {"a modal loop running the message filter",
       true,
       [](HWND shell) {
         // Escape ends the keyboard move loop at its first turn.
         PostMessageW(shell, WM_KEYDOWN, VK_ESCAPE, 0);
         SendMessageW(shell, WM_SYSCOMMAND, SC_MOVE, 0);
       },
       {"a modal loop"},
       false},
      {"a menu",
       true,
       [](HWND shell) {
         const HMENU menu = CreatePopupMenu();
         AppendMenuW(menu, MF_STRING, 1, L"item");
         SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
           KillTimer(nullptr, timer);
           EndMenu();
         });
         TrackPopupMenuEx(menu, TPM_RETURNCMD, 10, 10, shell, nullptr);
         DestroyMenu(menu);
       },
       {"a menu made"},
       false},
      {"a dialog",
       false,
       [](HWND shell) {
         DestroyWindow(CreateWindowExW(0, L"#32770", L"", WS_POPUP, 0, 0, 10, 10, shell, nullptr,
                                       GetModuleHandleW(nullptr), nullptr));
       },
       {"a dialog made"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    useScenario("page_message=x\n");
    ShellWindow shell;
    if (row.shown) ShowWindow(shell.handle, SW_SHOWNOACTIVATE);
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    bool handled = false;
    MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
      row.loop(shell.handle);
      handled = true;
    });
    EventRegistrationToken token{};
    ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
    ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return handled; }, 5000));

    std::vector<std::string> saw;
    for (const std::string& line : traceAfter("webMessageReceived")) {
      const rapidjson::Document json = parsed(line);
      if (std::string_view(json["call"].GetString()) != "reentrancy") continue;
      EXPECT_STREQ(json["inside"].GetString(), "WebMessageReceived handler");
      saw.emplace_back(json["saw"].GetString());
    }
    if (row.only) {
      EXPECT_EQ(saw, row.saw);
    } else {
      for (const std::string& way : row.saw) EXPECT_NE(std::ranges::find(saw, way), saw.end()) << way;
    }
  }
}

// A hook the system refuses leaves its way in unwatched: the run says so, and the trace check fails it.
TEST_F(StandinEngine, AHookThatCannotBeInstalledLeavesALineThatFailsTheRun) {
  for (const auto& [key, hook] :
       {std::pair{"getmessage", "WH_GETMESSAGE"}, std::pair{"msgfilter", "WH_MSGFILTER"}, std::pair{"cbt", "WH_CBT"}}) {
    SCOPED_TRACE(key);
    useScenario(std::string("hook_refused=") + key + "\n");
    EnvironmentHandler handler;
    ASSERT_EQ(request(handler), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
    EXPECT_EQ(traceAfter("CreateCoreWebView2EnvironmentWithOptions"),
              (std::vector<std::string>{
                  R"({"call":"detectorBlind","hook":")" + std::string(hook) + R"(","error":5})",
                  R"({"call":"environmentCompleted","errorCode":"0x00000000","handlerAnswers":true})"}));
  }
  // The next run has every hook again.
  useScenario("");
  EnvironmentHandler handler;
  ASSERT_EQ(request(handler), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
  EXPECT_EQ(traceCalls().back(), "environmentCompleted");
  EXPECT_EQ(traceCalls().end()[-2], "CreateCoreWebView2EnvironmentWithOptions");
}

using NavigationStartingHandler = CallbackHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2,
                                                  ICoreWebView2NavigationStartingEventArgs>;
using NavigationCompletedHandler = CallbackHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2,
                                                   ICoreWebView2NavigationCompletedEventArgs>;

// Every object the engine hands the program answers only on the thread that made the WebView, event
// arguments included: each call below is made from a worker thread inside its event's handler.
TEST_F(StandinEngine, EveryObjectItHandsOutRefusesAnotherThread) {
  useScenario("page_message=x\npermission_request=6 https://page.test/\nprocess_failed=2\n");
  ShellWindow shell;
  ControllerHandler controllerHandler;
  const Ref<ICoreWebView2Controller> controller = startController(shell.handle, controllerHandler);
  ASSERT_TRUE(controller);
  const Ref<ICoreWebView2> view = viewOf(controller.get());
  ASSERT_TRUE(view);
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view->get_Settings(&settings), S_OK);
  const Ref<ICoreWebView2Settings> heldSettings(settings);
  settings->Release();

  std::vector<std::pair<std::string, HRESULT>> answers;
  const auto elsewhere = [&](const char* method, const std::function<HRESULT()>& call) {
    HRESULT result = S_OK;
    std::thread([&] { result = call(); }).join();
    answers.emplace_back(method, result);
  };
  LPWSTR text = nullptr;
  BOOL flag = FALSE;
  Enum32 number = 0;
  UINT64 id = 0;
  COREWEBVIEW2_PERMISSION_KIND kind{};
  COREWEBVIEW2_PERMISSION_STATE state{};
  NavigationStartingHandler onStarting([&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    elsewhere("get_Uri", [&] { return args->get_Uri(&text); });
    elsewhere("get_NavigationId", [&] { return args->get_NavigationId(&id); });
    elsewhere("put_Cancel", [&] { return args->put_Cancel(TRUE); });
  });
  NavigationCompletedHandler onCompleted([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
    elsewhere("get_IsSuccess", [&] { return args->get_IsSuccess(&flag); });
    elsewhere("get_WebErrorStatus", [&] { return args->get_WebErrorStatus(&number); });
  });
  MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    elsewhere("TryGetWebMessageAsString", [&] { return args->TryGetWebMessageAsString(&text); });
    elsewhere("get_WebMessageAsJson", [&] { return args->get_WebMessageAsJson(&text); });
    elsewhere("get_Source", [&] { return args->get_Source(&text); });
  });
  PermissionHandler onPermission([&](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
    elsewhere("get_Uri", [&] { return args->get_Uri(&text); });
    elsewhere("get_PermissionKind", [&] { return args->get_PermissionKind(&kind); });
    elsewhere("get_IsUserInitiated", [&] { return args->get_IsUserInitiated(&flag); });
    elsewhere("get_State", [&] { return args->get_State(&state); });
    elsewhere("put_State", [&] { return args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW); });
  });
  bool failed = false;
  FailureHandler onFailure([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    elsewhere("get_ProcessFailedKind", [&] { return args->get_ProcessFailedKind(&number); });
    elsewhere("put_AreDevToolsEnabled", [&] { return heldSettings->put_AreDevToolsEnabled(FALSE); });
    elsewhere("put_Bounds", [&] { return controller->put_Bounds(RECT{0, 0, 10, 10}); });
    failed = true;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_NavigationStarting(&onStarting, &token), S_OK);
  ASSERT_EQ(view->add_NavigationCompleted(&onCompleted, &token), S_OK);
  ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
  ASSERT_EQ(view->add_PermissionRequested(&onPermission, &token), S_OK);
  ASSERT_EQ(view->add_ProcessFailed(&onFailure, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return failed; }, 5000));

  std::vector<std::string> refused;
  for (const auto& [method, result] : answers) {
    EXPECT_EQ(result, RPC_E_WRONG_THREAD) << method;
    refused.push_back(R"({"call":"violation","rule":"wrongThread","method":")" + method + "\"}");
  }
  EXPECT_EQ(answers.size(), 16u);
  std::vector<std::string> violations;
  for (const std::string& line : traceLines()) {
    if (line.find(R"("call":"violation")") != std::string::npos) violations.push_back(line);
  }
  EXPECT_EQ(violations, refused);
  EXPECT_EQ(text, nullptr);
}

// The last release of the controller closes the view as Close does, outside a handler as inside one;
// inside one it is a violation besides.
TEST_F(StandinEngine, ReleasingTheLastControllerReferenceClosesTheView) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside a handler" : "outside every handler");
    useScenario("page_message=one\npage_message=two\n");
    ShellWindow shell;
    ControllerHandler handler;
    Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
    ASSERT_TRUE(controller);
    const Ref<ICoreWebView2> view = viewOf(controller.get());
    handler.result = {};
    int received = 0;
    MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
      ++received;
      controller = {};
    });
    EventRegistrationToken token{};
    ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
    if (!inside) controller = {};
    EXPECT_EQ(view->Navigate(L"https://page.test/"), inside ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    pumpFor(300);
    EXPECT_EQ(received, inside ? 1 : 0) << "a handler ran once the view was closed";
    EXPECT_EQ(view->PostWebMessageAsString(L"late"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    const std::vector<std::string> after = traceAfter("controllerDestroyed");
    std::vector<std::string> violations;
    for (const std::string& line : after) {
      if (line.find(R"("call":"violation")") != std::string::npos) violations.push_back(line);
    }
    EXPECT_EQ(violations, inside ? std::vector<std::string>{R"({"call":"violation","rule":"closedInsideHandler",)"
                                                            R"("method":"Release"})"}
                                 : std::vector<std::string>{});
  }
}

// Navigate and Reload each run the navigation's events from the loop; what the program sends while
// a reload is under way goes as the engine's documentation says: a web message is discarded, a
// script waits for the new document. A navigation overtaken by the next completes as cancelled.
TEST_F(StandinEngine, ANavigationRunsItsEventsForTheStartAddressAndForAReload) {
  ShellWindow shell;
  const HeldView view = startView(shell.handle);
  ASSERT_TRUE(view);
  std::vector<std::string> seen;
  NavigationStartingHandler onStarting([&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    seen.push_back("starting " + std::to_string(id) + " " + toUtf8(take(uri).value_or(L"?")));
  });
  NavigationCompletedHandler onCompleted([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    BOOL success = FALSE;
    Enum32 status = -1;
    args->get_NavigationId(&id);
    args->get_IsSuccess(&success);
    args->get_WebErrorStatus(&status);
    seen.push_back("completed " + std::to_string(id) + (success ? " ok " : " failed ") + std::to_string(status));
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_NavigationStarting(&onStarting, &token), S_OK);
  ASSERT_EQ(view->add_NavigationCompleted(&onCompleted, &token), S_OK);

  ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
  EXPECT_TRUE(seen.empty()) << "raised inside Navigate";
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }, 5000));
  EXPECT_EQ(view->PostWebMessageAsString(L"loaded"), S_OK);

  ASSERT_EQ(view->Reload(), S_OK);
  EXPECT_EQ(view->PostWebMessageAsString(L"while reloading"), S_OK);
  EXPECT_EQ(view->ExecuteScript(L"while reloading", nullptr), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 4; }, 5000));

  ASSERT_EQ(view->Navigate(L"https://page.test/a"), S_OK);
  ASSERT_EQ(view->Reload(), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 8; }, 5000));
  EXPECT_EQ(seen, (std::vector<std::string>{"starting 1 https://page.test/", "completed 1 ok 0",
                                            "starting 2 https://page.test/", "completed 2 ok 0",
                                            "starting 3 https://page.test/a", "completed 3 failed 14",
                                            "starting 4 https://page.test/a", "completed 4 ok 0"}));

  const std::vector<std::string> calls = traceCalls();
  const auto reload = std::ranges::find(calls, "Reload");
  ASSERT_NE(reload, calls.end());
  EXPECT_EQ(std::vector<std::string>(reload, reload + 6),
            (std::vector<std::string>{"Reload", "PostWebMessageAsString", "webMessageDiscarded", "ExecuteScript",
                                      "scriptForNewDocument", "navigationStarting"}));
  EXPECT_EQ(std::ranges::count(calls, "webMessageDiscarded"), 1) << "the message before the reload was discarded";
}

TEST_F(StandinEngine, AControllerRequestWhoseWindowIsDestroyedCompletesWithAbortInsideTheDestruction) {
  ShellWindow shell;
  EnvironmentHandler environmentHandler;
  ASSERT_EQ(request(environmentHandler), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return environmentHandler.calls > 0; }, 5000));
  ControllerHandler handler;
  ASSERT_EQ(environmentHandler.result->CreateCoreWebView2Controller(shell.handle, &handler), S_OK);
  EXPECT_EQ(handler.calls, 0);
  DestroyWindow(shell.handle);
  EXPECT_EQ(handler.calls, 1) << "not completed before DestroyWindow returned";
  EXPECT_EQ(handler.errorCode, E_ABORT);
  EXPECT_FALSE(handler.result);
  // The completion that was on its way comes no more.
  pumpFor(300);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(traceAfter("CreateCoreWebView2Controller"),
            (std::vector<std::string>{R"({"call":"controllerCompleted","errorCode":"0x80004004",)"
                                      R"("handlerAnswers":true,"insideDestroyWindow":true})"}));
}

TEST_F(StandinEngine, CloseClosesTheViewAndInsideItsOwnHandlerIsTraced) {
  useScenario("page_message=one\npage_message=two\n");
  ShellWindow shell;
  ControllerHandler handler;
  const Ref<ICoreWebView2Controller> controller = startController(shell.handle, handler);
  ASSERT_TRUE(controller);
  const Ref<ICoreWebView2> view = viewOf(controller.get());
  ASSERT_TRUE(view);
  int received = 0;
  MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
    ++received;
    EXPECT_EQ(controller->Close(), S_OK);
  });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
  ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return received > 0; }, 5000));
  pumpFor(300);
  EXPECT_EQ(received, 1) << "a handler ran after Close";
  EXPECT_EQ(view->PostWebMessageAsString(L"late"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  const std::vector<std::string> calls = traceCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "violation"), calls.end());
  const std::vector<std::string> after = traceAfter("Close");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), R"({"call":"violation","rule":"closedInsideHandler","method":"Close"})");
}

// Rules a program can break, each with the engine's answer and the violation the trace shows.
TEST_F(StandinEngine, BrokenRulesAreAnsweredAsTheEngineDoesAndTraced) {
  struct Row {
    const char* name;
    std::string scenario;
    std::function<HRESULT(ICoreWebView2Environment*, HWND, ICoreWebView2*)> act;
    HRESULT answer;
    std::string violation;  // empty: none
  };
  const Row rows[] = {
      {"a setting changed after Navigate misses the page", "",
       [](ICoreWebView2Environment*, HWND, ICoreWebView2* view) {
         view->Navigate(L"https://page.test/");
         ICoreWebView2Settings* settings = nullptr;
         view->get_Settings(&settings);
         const HRESULT result = settings->put_AreDevToolsEnabled(FALSE);
         settings->Release();
         return result;
       },
       S_OK, R"({"call":"violation","rule":"settingAfterNavigate","method":"put_AreDevToolsEnabled"})"},
      {"a call from another thread", "",
       [](ICoreWebView2Environment*, HWND, ICoreWebView2* view) {
         HRESULT result = S_OK;
         std::thread([&] { result = view->Navigate(L"https://page.test/"); }).join();
         return result;
       },
       RPC_E_WRONG_THREAD, R"({"call":"violation","rule":"wrongThread","method":"Navigate"})"},
      {"a URI that is not absolute", "",
       [](ICoreWebView2Environment*, HWND, ICoreWebView2* view) { return view->Navigate(L"page.test"); }, E_INVALIDARG,
       ""},
      {"a controller asked for again after ERROR_INVALID_STATE", "profile_options_differ=1\n",
       [](ICoreWebView2Environment* environment, HWND parent, ICoreWebView2*) {
         ControllerHandler handler;
         EXPECT_EQ(environment->CreateCoreWebView2Controller(parent, &handler), S_OK);
         EXPECT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
         return handler.errorCode;
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
       R"({"call":"violation","rule":"retryAfterInvalidState","method":"CreateCoreWebView2Controller"})"},
      {"a parent that is no window fails later", "",
       [](ICoreWebView2Environment* environment, HWND, ICoreWebView2*) {
         ControllerHandler handler;
         EXPECT_EQ(environment->CreateCoreWebView2Controller(nullptr, &handler), S_OK);
         EXPECT_EQ(handler.calls, 0);
         EXPECT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
         return handler.errorCode;
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t earlier = traceLines().size();
    useScenario(row.scenario);
    ShellWindow shell;
    EnvironmentHandler environmentHandler;
    ASSERT_EQ(request(environmentHandler), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return environmentHandler.calls > 0; }, 5000));
    const Ref<ICoreWebView2Environment> environment = environmentHandler.result;
    ControllerHandler handler;
    ASSERT_EQ(environment->CreateCoreWebView2Controller(shell.handle, &handler), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return handler.calls > 0; }, 5000));
    ICoreWebView2* view = nullptr;
    if (handler.result) handler.result->get_CoreWebView2(&view);
    const Ref<ICoreWebView2> held(view);
    if (view) view->Release();

    EXPECT_EQ(row.act(environment.get(), shell.handle, view), row.answer);
    std::vector<std::string> violations;
    const std::vector<std::string> lines = traceLines();
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(earlier); line != lines.end(); ++line) {
      if (line->find(R"("call":"violation")") != std::string::npos) violations.push_back(*line);
    }
    EXPECT_EQ(violations, row.violation.empty() ? std::vector<std::string>{} : std::vector{row.violation});
  }
}

std::string tagged(char tag, unsigned id) {
  std::string text(1, tag);
  return text += std::to_string(id);
}

TEST_F(StandinEngine, PageEventsComeBackToBackOrSpaced) {
  EXPECT_EQ(burstCall(7), R"({"id":7,"method":"burst","params":[7]})");
  struct Case {
    const char* scenario;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      // All posted at Navigate: every message reaches the program before any of its wake-ups.
      {"page_burst=3\n", {"m1", "m2", "m3", "r1", "r2", "r3"}},
      {"page_burst=3\npage_event_interval_ms=60\n", {"m1", "r1", "m2", "r2", "m3", "r3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    useScenario(c.scenario);
    ShellWindow shell;
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    // What reaches the program's loop, in order: "m<id>" for a page message handled, "r<id>" for
    // the wake-up its handler posted, as a program queues a reply.
    std::vector<std::string> order;
    unsigned messages = 0;
    MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
      LPWSTR string = nullptr;
      args->TryGetWebMessageAsString(&string);
      const unsigned id = ++messages;
      order.push_back(take(string) == toUtf16(burstCall(id)) ? tagged('m', id) : "m?");
      PostThreadMessageW(GetCurrentThreadId(), WM_APP, id, 0);
    });
    EventRegistrationToken token{};
    ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
    ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 6; }, 5000,
                          [&](const MSG& message) {
                            if (message.message == WM_APP)
                              order.push_back(tagged('r', static_cast<unsigned>(message.wParam)));
                          }))
        << ::testing::PrintToString(order);
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(StandinEngine, ModalLoopWaitsForAScriptToRunInIt) {
  struct Case {
    const char* name;
    const char* then;
    // Whether the test's program runs its reply from a timer, which modal loops dispatch, or only
    // from a wake-up for no window, which they drop.
    bool replyFromTimer;
    const char* endedBy;
    bool shown;
  };
  const Case cases[] = {
      {"message box, reply from a timer", "message_box", true, "script", false},
      {"message box, reply dropped", "message_box", false, "bound", false},
      {"move loop, reply from a timer", "move_loop", true, "script", true},
  };
  static ICoreWebView2* replyingView = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useScenario(std::string("page_message=x\nthen=") + c.then + "\nmodal_loop_bound_ms=700\n");
    ShellWindow shell;
    if (c.shown) ShowWindow(shell.handle, SW_SHOWNOACTIVATE);
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    replyingView = view.get();
    bool handled = false;
    MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
      handled = true;
      if (c.replyFromTimer) {
        SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR timer, DWORD) {
          KillTimer(nullptr, timer);
          replyingView->ExecuteScript(L"reply", nullptr);
        });
      } else {
        PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
      }
    });
    EventRegistrationToken token{};
    ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
    ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
    const auto loopEnded = [&] { return handled && traceCalls().back() == "modalLoopEnded"; };
    ASSERT_TRUE(pumpUntil(loopEnded, 5000, [](const MSG&) {}));

    // The stand-in's own box is traced as any shown once the page was asked for.
    std::vector<std::string> after = traceAfter("webMessageReceived");
    const std::string box = R"({"call":"messageBox","text":"The page's reply should run while this box is open."})";
    EXPECT_EQ(std::erase(after, box), c.then == std::string_view("message_box") ? 1u : 0u);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), std::string(R"({"call":"modalLoopEntered","kind":")") + c.then + "\"}");
    const std::string& ended = after.back();
    EXPECT_NE(ended.find(std::string(R"("endedBy":")") + c.endedBy + "\""), std::string::npos) << ended;
    if (c.replyFromTimer) {
      ASSERT_EQ(after.size(), 3u);
      // The stand-in's own message box is the program's window's: its loop is the one the script ran in.
      EXPECT_EQ(after[1], R"({"call":"ExecuteScript","script":"reply","handler":null,"insideHandler":false,)"
                          R"("inModalLoop":true,"openBoxes":)" +
                              std::string(c.then == std::string_view("message_box") ? "1" : "0") + "}");
      EXPECT_NE(ended.find(R"("scriptsInside":1)"), std::string::npos) << ended;
    } else {
      EXPECT_EQ(after.size(), 2u);
      EXPECT_NE(ended.find(R"("scriptsInside":0)"), std::string::npos) << ended;
    }
    replyingView = nullptr;
  }
}

TEST_F(StandinEngine, ClosesTheWindowInTheSameTurnOrAfterEnoughScripts) {
  {
    SCOPED_TRACE("then=close_window");
    useScenario("page_message=x\nthen=close_window\n");
    ShellWindow shell;
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    MessageHandler onMessage([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
      PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    });
    EventRegistrationToken token{};
    ASSERT_EQ(view->add_WebMessageReceived(&onMessage, &token), S_OK);
    ASSERT_EQ(view->Navigate(L"https://page.test/"), S_OK);
    std::optional<size_t> closesAtWakeUp;
    ASSERT_TRUE(pumpUntil([&] { return closesAtWakeUp.has_value(); }, 5000,
                          [&](const MSG&) { closesAtWakeUp = closesReceived.size(); }));
    EXPECT_EQ(closesAtWakeUp, 1u) << "the close must come before the program's queued work";
    EXPECT_EQ(traceAfter("webMessageReceived"),
              std::vector<std::string>{R"({"call":"closeWindow","windowClass":"webview","sent":true})"});
  }
  {
    SCOPED_TRACE("close_after_scripts=2");
    useScenario("close_after_scripts=2\n");
    ShellWindow shell;
    const HeldView view = startView(shell.handle);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->ExecuteScript(L"one", nullptr), S_OK);
    pumpFor(100);
    EXPECT_TRUE(closesReceived.empty());
    EXPECT_EQ(view->ExecuteScript(L"two", nullptr), S_OK);
    EXPECT_TRUE(closesReceived.empty()) << "closed inside ExecuteScript";
    EXPECT_TRUE(pumpUntil([] { return !closesReceived.empty(); }, 5000));
    EXPECT_EQ(traceCalls().back(), "closeWindow");
  }
}

TEST_F(StandinEngine, VersionEntries) {
  LPWSTR version = nullptr;
  ASSERT_EQ(entry<GetVersion>("GetAvailableCoreWebView2BrowserVersionString")(nullptr, &version), S_OK);
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, L"120.0.2210.91");
  CoTaskMemFree(version);

  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    HRESULT result;
    int order;
  };
  const Case cases[] = {
      {L"94.0.992.31", L"94.0.992.31", S_OK, 0},
      {L"94.0.992.31", L"120.0.2210.91", S_OK, -1},
      {L"94.0.992.31 beta", L"94.0.992.30", S_OK, 1},
      {L"94.0", L"94.0.0.0", S_OK, 0},
      {L"94..1", L"94.0", E_INVALIDARG, 0},
      {nullptr, L"94.0", E_INVALIDARG, 0},
      {L"x.1", L"94.0", E_INVALIDARG, 0},
  };
  const auto compare = entry<CompareVersions>("CompareBrowserVersions");
  for (const Case& c : cases) {
    int order = 0;
    EXPECT_EQ(compare(c.first, c.second, &order), c.result) << (c.first ? toUtf8(c.first) : "null");
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(order, c.order) << toUtf8(c.first);
    }
  }
}

TEST(StandinScenario, ReadsKeysAndReportsEveryBadLineOnce) {
  std::vector<std::string> reports;
  const Scenario scenario = parseScenario(
      "# comment\r\n"
      "\n"
      "  create_result = 0x80004005 \r\n"
      "environment_result=2147942402\n"
      "delay_ms=25\n"
      "close_after_navigate_ms=0\n"
      "no_such_key=1\n"
      "delay_ms=soon\n"
      "close_during_wait=yes\n"
      "just words\n"
      "then=message_box\n"
      "settings_result=0x80070005\n"
      "dev_tools_result=0x8badf00d\n"
      "page_message= {\"id\":7} \n"
      "then=close_window\n"
      "page_message=\n"
      "page_message_quoted=\"  \\u00e9\\n\"\n"
      "then=move_loop\n"
      "then=message_box\n"
      "page_message_nonstring=[1, null]\n"
      "permission_request=6 https://workspace.test:443/a b\n"
      "page_burst=2\n"
      "page_event_interval_ms=40\n"
      "modal_loop_bound_ms=900\n"
      "close_after_scripts=3\n"
      "then=sometimes\n"
      "page_message_quoted=unquoted\n"
      "page_message_nonstring=\"a string\"\n"
      "page_message_nonstring={\n"
      "permission_request=6\n"
      "permission_request=clipboard https://x.test/\n"
      "page_burst=0\n"
      "process_failed=2\n"
      "process_failed=-5\n"
      "process_failed_unreadable=0x8007000e\n"
      "process_failed=renderer\n"
      "process_failed_unreadable=0\n"
      "close_during_start=first_bounds\n"
      "close_during_start=soon\n",
      [&](std::string_view message) { reports.emplace_back(message); });
  EXPECT_EQ(scenario.createResult, E_FAIL);
  EXPECT_EQ(scenario.environmentResult, static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(scenario.controllerResult, S_OK);
  EXPECT_EQ(scenario.delayMs, 25u);
  EXPECT_FALSE(scenario.closeDuringWait);
  EXPECT_EQ(scenario.closeAfterNavigateMs, 0u);
  EXPECT_EQ(scenario.settingsResult, E_ACCESSDENIED);
  EXPECT_EQ(scenario.contextMenusResult, S_OK);
  EXPECT_EQ(scenario.devToolsResult, static_cast<HRESULT>(0x8badf00d));
  EXPECT_EQ(scenario.pageEventIntervalMs, 40u);
  EXPECT_EQ(scenario.modalLoopBoundMs, 900u);
  EXPECT_EQ(scenario.closeAfterScripts, 3u);
  EXPECT_EQ(scenario.closeDuringStart, CloseDuringStart::firstBounds);

  using Kind = PageEvent::Kind;
  ASSERT_EQ(scenario.pageEvents.size(), 10u);
  const std::vector<PageEvent>& events = scenario.pageEvents;
  EXPECT_EQ(events[0].kind, Kind::message);
  EXPECT_EQ(events[0].text, R"({"id":7})");
  EXPECT_EQ(events[0].then, std::vector<Then>{Then::closeWindow});
  EXPECT_EQ(events[1].text, "");
  EXPECT_TRUE(events[1].then.empty());
  EXPECT_EQ(events[2].text, "  \xC3\xA9\n");
  EXPECT_EQ(events[2].then, (std::vector<Then>{Then::moveLoop, Then::messageBox}));
  EXPECT_EQ(events[3].kind, Kind::nonstringMessage);
  EXPECT_EQ(events[3].text, "[1,null]");
  EXPECT_EQ(events[4].kind, Kind::permissionRequest);
  EXPECT_EQ(events[4].permissionKind, 6);
  EXPECT_EQ(events[4].address, "https://workspace.test:443/a b");
  EXPECT_EQ(events[5].text, burstCall(1));
  EXPECT_EQ(events[6].text, burstCall(2));
  for (std::size_t i = 7; i < 10; ++i) EXPECT_EQ(events[i].kind, Kind::processFailed);
  EXPECT_EQ(events[7].processFailedKind, 2);
  EXPECT_EQ(events[7].processFailedKindResult, S_OK);
  EXPECT_EQ(events[8].processFailedKind, -5);
  EXPECT_EQ(events[9].processFailedKindResult, E_OUTOFMEMORY);

  EXPECT_EQ(reports, (std::vector<std::string>{
                         R"(scenario line 7: unknown key "no_such_key")",
                         R"(scenario line 8: bad value "soon" for delay_ms)",
                         R"(scenario line 9: bad value "yes" for close_during_wait)",
                         R"(scenario line 10: expected key=value, got "just words")",
                         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line split in two
                         "scenario line 11: bad value \"message_box\" for then (message_box, move_loop or "
                         "close_window, after a page event)",
                         "scenario line 26: bad value \"sometimes\" for then (message_box, move_loop or "
                         "close_window, after a page event)",
                         R"(scenario line 27: bad value "unquoted" for page_message_quoted (a JSON string literal))",
                         "scenario line 28: bad value \"\"a string\"\" for page_message_nonstring (a JSON value "
                         "other than a string)",
                         "scenario line 29: bad value \"{\" for page_message_nonstring (a JSON value other than a "
                         "string)",
                         R"(scenario line 30: bad value "6" for permission_request (KIND ADDRESS))",
                         "scenario line 31: bad value \"clipboard https://x.test/\" for permission_request "
                         "(KIND ADDRESS)",
                         R"(scenario line 32: bad value "0" for page_burst (a count from 1 to 1000000))",
                         R"(scenario line 36: bad value "renderer" for process_failed (a kind, a 32-bit integer))",
                         "scenario line 37: bad value \"0\" for process_failed_unreadable (a failure code such as "
                         "0x80004005)",
                         "scenario line 39: bad value \"soon\" for close_during_start (environment_queued, "
                         "environment_completed, controller_queued, controller_completed or first_bounds)",
                     }));
}

TEST(StandinTraceText, EscapesAndConvertsToUtf8) {
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
  EXPECT_EQ(JsonLine()
                .text("s", std::wstring_view(L"q\"b\\n\n\t\x01\x1f/\u00e9"))
                .text("u", std::wstring_view(unpaired))
                .text("p", std::wstring_view(pair))
                .text("key \"quoted\"", "v")
                .nullable("n", nullptr)
                .presence("h", &pair)
                .number("i", -3)
                .number("big", INT64_MIN)
                .flag("f", false)
                .hex("x", 0x80004005u)
                .str(),
            "{\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\\u001F/\xc3\xa9\",\"u\":\"a\xef\xbf\xbd"
            "b\","
            "\"p\":\"\xf0\x9f\x98\x80\","
            "\"key \\\"quoted\\\"\":\"v\",\"n\":null,\"h\":\"non-null\",\"i\":-3,\"big\":-9223372036854775808,"
            "\"f\":false,\"x\":\"0x80004005\"}");
  EXPECT_EQ(toUtf16("a\xC3\xA9\xFF"), L"a\u00e9\ufffd");
}

// GCC's pointer to a virtual member holds 1 + the method's byte offset in the vtable.
template <class Class, class Method>
size_t slot(Method Class::*method) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  return (std::bit_cast<Representation>(method).pointer - 1) / sizeof(void*);
}

TEST(StandinDeclarations, MethodsSitInTheirSlots) {
  struct Case {
    const char* method;
    size_t actual;
    size_t expected;
  };
  const Case cases[] = {
      {"Environment::CreateCoreWebView2Controller", slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment::remove_NewBrowserVersionAvailable",
       slot(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable), 7},
      {"Controller::put_Bounds", slot(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::add_AcceleratorKeyPressed", slot(&ICoreWebView2Controller::add_AcceleratorKeyPressed), 19},
      {"Controller::NotifyParentWindowPositionChanged",
       slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::get_CoreWebView2", slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"CoreWebView2::get_Settings", slot(&ICoreWebView2::get_Settings), 3},
      {"CoreWebView2::Navigate", slot(&ICoreWebView2::Navigate), 5},
      {"CoreWebView2::add_NavigationCompleted", slot(&ICoreWebView2::add_NavigationCompleted), 15},
      {"CoreWebView2::add_PermissionRequested", slot(&ICoreWebView2::add_PermissionRequested), 23},
      {"CoreWebView2::add_ProcessFailed", slot(&ICoreWebView2::add_ProcessFailed), 25},
      {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated),
       27},
      {"CoreWebView2::ExecuteScript", slot(&ICoreWebView2::ExecuteScript), 29},
      {"CoreWebView2::Reload", slot(&ICoreWebView2::Reload), 31},
      {"CoreWebView2::PostWebMessageAsString", slot(&ICoreWebView2::PostWebMessageAsString), 33},
      {"CoreWebView2::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
      {"CoreWebView2::add_WebResourceRequested", slot(&ICoreWebView2::add_WebResourceRequested), 55},
      {"CoreWebView2::remove_WindowCloseRequested", slot(&ICoreWebView2::remove_WindowCloseRequested), 60},
      {"Settings::put_AreDevToolsEnabled", slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreDefaultContextMenusEnabled", slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled),
       14},
      {"Settings::put_IsBuiltInErrorPageEnabled", slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
      {"WebMessageReceivedEventArgs::TryGetWebMessageAsString",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"PermissionRequestedEventArgs::get_PermissionKind",
       slot(&ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind), 4},
      {"PermissionRequestedEventArgs::put_State", slot(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7},
      {"PermissionRequestedEventArgs::GetDeferral", slot(&ICoreWebView2PermissionRequestedEventArgs::GetDeferral), 8},
      {"ProcessFailedEventArgs::get_ProcessFailedKind",
       slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"ProcessFailedEventHandler::Invoke", slot(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
      {"EnvironmentCompletedHandler::Invoke", slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke),
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

}  // namespace
}  // namespace standin
