// Checks the stand-in engine itself, loaded the way the program loads it, so that the end-to-end
// tests can trust what it does and what it traces.
#include <bit>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/standin/com_object.h"
#include "tests/standin/json_line.h"
#include "tests/standin/scenario.h"
#include "tests/standin/webview2_interfaces.h"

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

// Turns the message loop, as the program's wait does, until `done` or the time is up.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

void pump_for(DWORD ms) {
  pump_until([] { return false; }, ms);
}

// A handler as the program writes one; `answers_own` false makes it refuse its own IID.
template <class Interface, class Result>
class Handler final : public Interface {
 public:
  explicit Handler(bool answers_own = true) : answers_own_(answers_own) {}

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
    error_code = code;
    result = Ref<Result>(created);
    return S_OK;
  }

  int calls = 0;
  HRESULT error_code = E_FAIL;
  Ref<Result> result;

 private:
  bool answers_own_;
};

using EnvironmentHandler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// Event handlers are registered and kept, never called in these tests.
template <class Interface, class Sender, class Args>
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

std::vector<UINT> closes_received;

LRESULT CALLBACK shell_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    closes_received.push_back(message);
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
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = shell_procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"webview";
      return RegisterClassExW(&window_class);
    }();
    EXPECT_NE(registered, 0);
    RECT outer{0, 0, 640, 480};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    handle = CreateWindowExW(0, L"webview", L"Tessalune", WS_OVERLAPPEDWINDOW, 10, 10,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    closes_received.clear();
  }
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() { DestroyWindow(handle); }

  HWND handle;
};

std::filesystem::path temp_path(const std::wstring& name) {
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

  void use_scenario(const std::string& text) {
    std::ofstream(scenario_file_, std::ios::binary) << text;
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_SCENARIO", scenario_file_.c_str());
  }

  std::vector<std::string> trace_lines() const {
    std::ifstream file(trace_file_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Just the "call" of each trace line, for checking order.
  std::vector<std::string> trace_calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : trace_lines()) {
      const auto start = line.find("\"call\":\"") + 8;
      calls.push_back(line.substr(start, line.find('"', start) - start));
    }
    return calls;
  }

  static HRESULT request(EnvironmentHandler& handler) {
    return entry<CreateEnvironment>("CreateCoreWebView2EnvironmentWithOptions")(
        nullptr, L"C:\\Users\\someone\\AppData\\Roaming\\tessalune.exe", nullptr, &handler);
  }

  // Runs the start up to a controller, as the program does.
  Ref<ICoreWebView2Controller> start_controller(HWND parent, ControllerHandler& handler) {
    EnvironmentHandler environment_handler;
    EXPECT_EQ(request(environment_handler), S_OK);
    EXPECT_TRUE(pump_until([&] { return environment_handler.calls > 0; }, 5000));
    if (!environment_handler.result) return {};
    EXPECT_EQ(environment_handler.result->CreateCoreWebView2Controller(parent, &handler), S_OK);
    EXPECT_EQ(handler.calls, 0) << "completed inside the call";
    EXPECT_TRUE(pump_until([&] { return handler.calls > 0; }, 5000));
    return handler.result;
  }

 private:
  std::filesystem::path trace_file_ = temp_path(L"standin-trace.jsonl");
  std::filesystem::path scenario_file_ = temp_path(L"standin-scenario.txt");
};

TEST_F(StandinEngine, EnvironmentCompletesFromTheMessageLoopNotInsideTheCall) {
  EnvironmentHandler handler;
  ASSERT_EQ(request(handler), S_OK);
  EXPECT_EQ(handler.calls, 0);

  ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }, 5000));
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.error_code, S_OK);
  ASSERT_TRUE(handler.result);
  void* same = nullptr;
  ASSERT_EQ(handler.result->QueryInterface(ICoreWebView2Environment::iid, &same), S_OK);
  static_cast<IUnknown*>(same)->Release();
  EXPECT_EQ(handler.result->QueryInterface(ICoreWebView2Controller::iid, &same), E_NOINTERFACE);

  EXPECT_EQ(trace_lines(), (std::vector<std::string>{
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
    HRESULT error_code;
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
    use_scenario(c.scenario);
    EnvironmentHandler handler;
    EXPECT_EQ(request(handler), c.immediate);
    if (c.completes) {
      ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }, 5000));
      EXPECT_EQ(handler.error_code, c.error_code);
      EXPECT_EQ(static_cast<bool>(handler.result), c.environment);
    } else {
      pump_for(300);
      EXPECT_EQ(handler.calls, 0);
    }
  }
}

TEST_F(StandinEngine, DelayHoldsCompletionsBack) {
  use_scenario("delay_ms=400\n");
  EnvironmentHandler handler;
  const ULONGLONG asked = GetTickCount64();
  ASSERT_EQ(request(handler), S_OK);
  ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }, 5000));
  EXPECT_GE(GetTickCount64() - asked, 350u);
}

TEST_F(StandinEngine, HandlerThatDisownsItsInterfaceShowsInTheTrace) {
  EnvironmentHandler handler(false);
  ASSERT_EQ(request(handler), S_OK);
  ASSERT_TRUE(pump_until([&] { return handler.calls > 0; }, 5000));
  for (const std::string& line : trace_lines()) EXPECT_NE(line.find(R"("handlerAnswers":false)"), std::string::npos) << line;
}

TEST_F(StandinEngine, StartsAViewTheWayTheProgramDoes) {
  ShellWindow shell;
  ControllerHandler handler;
  const Ref<ICoreWebView2Controller> controller = start_controller(shell.handle, handler);
  ASSERT_TRUE(controller);
  EXPECT_EQ(handler.error_code, S_OK);

  ICoreWebView2* raw_view = nullptr;
  ASSERT_EQ(controller->get_CoreWebView2(&raw_view), S_OK);
  ASSERT_NE(raw_view, nullptr);
  const Ref<ICoreWebView2> view(raw_view);
  raw_view->Release();

  EventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2, ICoreWebView2WebMessageReceivedEventArgs>
      on_message;
  EventHandler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2, ICoreWebView2PermissionRequestedEventArgs>
      on_permission;
  EventHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2, ICoreWebView2WebResourceRequestedEventArgs>
      on_resource;
  EventHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2, ICoreWebView2NavigationCompletedEventArgs>
      on_navigation;
  EventHandler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller,
               ICoreWebView2AcceleratorKeyPressedEventArgs>
      on_key;
  EventRegistrationToken token{};
  EXPECT_EQ(view->add_WebMessageReceived(&on_message, &token), S_OK);
  EXPECT_EQ(view->add_PermissionRequested(&on_permission, &token), S_OK);
  EXPECT_EQ(view->add_WebResourceRequested(&on_resource, &token), S_OK);
  EXPECT_EQ(view->add_NavigationCompleted(&on_navigation, &token), S_OK);
  EXPECT_EQ(controller->add_AcceleratorKeyPressed(&on_key, &token), S_OK);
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
  EXPECT_EQ(view->Reload(), E_NOTIMPL);

  const std::vector<std::string> lines = trace_lines();
  EXPECT_EQ(trace_calls(), (std::vector<std::string>{
                               "CreateCoreWebView2EnvironmentWithOptions", "environmentCompleted",
                               "CreateCoreWebView2Controller", "controllerCompleted", "get_CoreWebView2",
                               "add_WebMessageReceived", "add_PermissionRequested", "add_WebResourceRequested",
                               "add_NavigationCompleted", "add_AcceleratorKeyPressed",
                               "AddScriptToExecuteOnDocumentCreated", "put_Bounds", "get_Settings",
                               "put_AreDefaultContextMenusEnabled", "Navigate", "Reload"}));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[2], R"({"call":"CreateCoreWebView2Controller","parentClass":"webview","parentCaption":"Tessalune",)"
                      R"("parentIsTopLevel":true,"handlerAnswers":true})");
  for (size_t i = 5; i < 10; ++i) EXPECT_NE(lines[i].find(R"("handlerAnswers":true)"), std::string::npos) << lines[i];
  EXPECT_EQ(lines[10], R"({"call":"AddScriptToExecuteOnDocumentCreated","script":"window.x=1","handler":null})");
  EXPECT_EQ(lines[11], R"({"call":"put_Bounds","left":0,"top":0,"right":300,"bottom":200})");
  EXPECT_EQ(lines[13], R"({"call":"put_AreDefaultContextMenusEnabled","value":0})");
  char style[16];
  std::snprintf(style, sizeof style, "0x%08x", static_cast<unsigned>(GetWindowLongPtrW(shell.handle, GWL_STYLE)));
  EXPECT_EQ(lines[14], R"({"call":"Navigate","uri":"https://example.test/\"quoted\"\\path","windowClass":"webview",)"
                       R"("windowCaption":"Tessalune","windowStyle":")" + std::string(style) +
                           R"(","clientWidth":640,"clientHeight":480})");
  EXPECT_EQ(lines[15], R"({"call":"Reload","unexpected":true})");
}

TEST_F(StandinEngine, FailedControllerComesWithoutAView) {
  use_scenario("controller_result=0x80070005\n");
  ShellWindow shell;
  ControllerHandler handler;
  EXPECT_FALSE(start_controller(shell.handle, handler));
  EXPECT_EQ(handler.error_code, E_ACCESSDENIED);
  EXPECT_EQ(GetWindow(shell.handle, GW_CHILD), nullptr);
}

TEST_F(StandinEngine, ClosesTheProgramWindowWhenTold) {
  {
    SCOPED_TRACE("close_during_wait");
    use_scenario("close_during_wait=1\n");
    ShellWindow shell;
    EnvironmentHandler handler;
    ASSERT_EQ(request(handler), S_OK);
    EXPECT_TRUE(pump_until([] { return !closes_received.empty(); }, 5000));
    pump_for(200);
    EXPECT_EQ(handler.calls, 0);
  }
  {
    SCOPED_TRACE("close_after_navigate_ms");
    use_scenario("close_after_navigate_ms=100\n");
    ShellWindow shell;
    ControllerHandler handler;
    const Ref<ICoreWebView2Controller> controller = start_controller(shell.handle, handler);
    ASSERT_TRUE(controller);
    ICoreWebView2* view = nullptr;
    ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);
    ASSERT_EQ(view->Navigate(L"https://example.test/"), S_OK);
    view->Release();
    EXPECT_TRUE(closes_received.empty());
    EXPECT_TRUE(pump_until([] { return !closes_received.empty(); }, 5000));
    EXPECT_EQ(trace_calls().back(), "closeWindow");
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
      {L"94.0.992.31", L"94.0.992.31", S_OK, 0},    {L"94.0.992.31", L"120.0.2210.91", S_OK, -1},
      {L"94.0.992.31 beta", L"94.0.992.30", S_OK, 1}, {L"94.0", L"94.0.0.0", S_OK, 0},
      {L"94..1", L"94.0", E_INVALIDARG, 0},          {nullptr, L"94.0", E_INVALIDARG, 0},
      {L"x.1", L"94.0", E_INVALIDARG, 0},
  };
  const auto compare = entry<CompareVersions>("CompareBrowserVersions");
  for (const Case& c : cases) {
    int order = 0;
    EXPECT_EQ(compare(c.first, c.second, &order), c.result) << (c.first ? to_utf8(c.first) : "null");
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(order, c.order) << to_utf8(c.first);
    }
  }
}

TEST(StandinScenario, ReadsKeysAndReportsEveryBadLineOnce) {
  std::vector<std::string> reports;
  const Scenario scenario = parse_scenario(
      "# comment\r\n"
      "\n"
      "  create_result = 0x80004005 \r\n"
      "environment_result=2147942402\n"
      "delay_ms=25\n"
      "close_after_navigate_ms=0\n"
      "no_such_key=1\n"
      "delay_ms=soon\n"
      "close_during_wait=yes\n"
      "just words",
      [&](std::string_view message) { reports.emplace_back(message); });
  EXPECT_EQ(scenario.create_result, E_FAIL);
  EXPECT_EQ(scenario.environment_result, static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(scenario.controller_result, S_OK);
  EXPECT_EQ(scenario.delay_ms, 25u);
  EXPECT_FALSE(scenario.close_during_wait);
  EXPECT_EQ(scenario.close_after_navigate_ms, 0u);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         R"(scenario line 7: unknown key "no_such_key")",
                         R"(scenario line 8: bad value "soon" for delay_ms)",
                         R"(scenario line 9: bad value "yes" for close_during_wait)",
                         R"(scenario line 10: expected key=value, got "just words")",
                     }));
}

TEST(StandinTraceText, EscapesAndConvertsToUtf8) {
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
  EXPECT_EQ(JsonLine()
                .text("s", std::wstring_view(L"q\"b\\n\n\t\x01\u00e9"))
                .text("u", std::wstring_view(unpaired))
                .text("p", std::wstring_view(pair))
                .nullable("n", nullptr)
                .presence("h", &pair)
                .number("i", -3)
                .hex("x", 0x80004005u)
                .str(),
            "{\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\xc3\xa9\",\"u\":\"a\xef\xbf\xbd" "b\",\"p\":\"\xf0\x9f\x98\x80\","
            "\"n\":null,\"h\":\"non-null\",\"i\":-3,\"x\":\"0x80004005\"}");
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
      {"CoreWebView2::AddScriptToExecuteOnDocumentCreated",
       slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"CoreWebView2::ExecuteScript", slot(&ICoreWebView2::ExecuteScript), 29},
      {"CoreWebView2::PostWebMessageAsString", slot(&ICoreWebView2::PostWebMessageAsString), 33},
      {"CoreWebView2::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
      {"CoreWebView2::add_WebResourceRequested", slot(&ICoreWebView2::add_WebResourceRequested), 55},
      {"CoreWebView2::remove_WindowCloseRequested", slot(&ICoreWebView2::remove_WindowCloseRequested), 60},
      {"Settings::put_AreDevToolsEnabled", slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreDefaultContextMenusEnabled",
       slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"Settings::put_IsBuiltInErrorPageEnabled", slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
      {"WebMessageReceivedEventArgs::TryGetWebMessageAsString",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"PermissionRequestedEventArgs::get_PermissionKind",
       slot(&ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind), 4},
      {"PermissionRequestedEventArgs::put_State", slot(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7},
      {"PermissionRequestedEventArgs::GetDeferral", slot(&ICoreWebView2PermissionRequestedEventArgs::GetDeferral), 8},
      {"EnvironmentCompletedHandler::Invoke",
       slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

}  // namespace
}  // namespace standin
