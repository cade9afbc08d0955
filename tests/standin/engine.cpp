#include "tests/standin/engine.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include <objbase.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace standin {
namespace {

// A message-only window on the UI thread: posting to it (or setting a timer on it) is how an
// action gets to run inside the program's own GetMessageW/DispatchMessageW, like the real engine's
// completions, and never inside the call that asked for it.
class Dispatcher {
 public:
  Dispatcher() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Dispatcher::procedure;
    window_class.hInstance = this_module();
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
    if (!window_) report_error("cannot create the dispatch window");
  }

  void schedule(std::function<void()> action, unsigned delay_ms) {
    if (delay_ms == 0) {
      posted_.push_back(std::move(action));
      PostMessageW(window_, WM_APP, 0, 0);
    } else {
      const UINT_PTR id = next_timer_++;
      timed_.emplace(id, std::move(action));
      SetTimer(window_, id, delay_ms, nullptr);
    }
  }

 private:
  static constexpr const wchar_t* class_name = L"TessaluneStandinDispatch";

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Taken off the queue before it runs: an action may call the program, which may ask for more.
  void run_posted() {
    if (posted_.empty()) return;
    auto action = std::move(posted_.front());
    posted_.pop_front();
    action();
  }

  void run_timed(UINT_PTR id) {
    KillTimer(window_, id);
    const auto found = timed_.find(id);
    if (found == timed_.end()) return;
    auto action = std::move(found->second);
    timed_.erase(found);
    action();
  }

  HWND window_ = nullptr;
  std::deque<std::function<void()>> posted_;
  std::map<UINT_PTR, std::function<void()>> timed_;
  UINT_PTR next_timer_ = 1;
};

// Made on the first request and never destroyed: tearing it down at library detach would release
// the program's handlers while the process is ending.
Dispatcher& dispatcher() {
  static Dispatcher* const instance = new Dispatcher;
  return *instance;
}

LRESULT CALLBACK Dispatcher::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_APP: dispatcher().run_posted(); return 0;
    case WM_TIMER: dispatcher().run_timed(wparam); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

Scenario current_scenario;

std::optional<std::string> read_file(const std::wstring& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) content.append(buffer, got);
  return content;
}

}  // namespace

void load_scenario() {
  current_scenario = {};
  const auto path = environment_variable(L"TESSALUNE_STANDIN_SCENARIO");
  if (!path) return;
  const auto text = read_file(*path);
  if (!text) {
    report_error("cannot read the scenario file " + to_utf8(*path));
    return;
  }
  current_scenario = parse_scenario(*text, report_error);
}

const Scenario& scenario() { return current_scenario; }

void trace(const JsonLine& line) {
  const auto path = environment_variable(L"TESSALUNE_STANDIN_TRACE");
  if (!path) return;
  // Opened for each line in append mode, so every line is on disk before the program goes on,
  // even when it then ends the process from inside a handler.
  const HANDLE file = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    report_error("cannot open the trace file " + to_utf8(*path));
    return;
  }
  const std::string text = line.str() + '\n';
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void schedule(std::function<void()> action, unsigned delay_ms) { dispatcher().schedule(std::move(action), delay_ms); }

HRESULT unexpected(const char* method) {
  trace(JsonLine().text("call", method).flag("unexpected", true));
  return E_NOTIMPL;
}

void close_window(HWND window) {
  trace(JsonLine().text("call", "closeWindow").text("windowClass", class_name(window)));
  PostMessageW(window, WM_CLOSE, 0, 0);
}

void report_error(std::string_view message) {
  const std::string line = "standin: " + std::string(message) + '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

LPWSTR co_task_string(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

HINSTANCE this_module() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

}  // namespace standin
