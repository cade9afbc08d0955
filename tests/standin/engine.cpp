#include "tests/standin/engine.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <objbase.h>

#include "tests/support/files.h"

// The linker's name for the start of this module's own image.
extern "C" IMAGE_DOS_HEADER __ImageBase;  // NOLINT(bugprone-reserved-identifier)

namespace standin {
namespace {

// A message-only window on the UI thread: posting to it (or setting a timer on it) is how an
// action gets to run inside the program's own GetMessageW/DispatchMessageW, like the real engine's
// completions, and never inside the call that asked for it. Its message is one of its own class's:
// the program's loop treats WM_APP as its own wake-up, whichever window it is for.
constexpr UINT runPostedMessage = WM_USER;

// How deep the program's callbacks are on the UI thread's stack, and which one is outermost.
int callbackDepth = 0;
const char* outermostCallback = nullptr;
DWORD uiThread = 0;

// The ways into a message loop that the detector watches, each through a hook of its own: a message
// taken off the queue (GetMessageW, or PeekMessageW turned with no dialog), a modal loop's filter
// (message boxes, dialogs, menus and the move and size loops call it), a dialog made, a menu made.
enum Way { taken, modalFilter, dialogMade, menuMade, ways };
constexpr const char* wayNames[ways] = {"a message taken from the queue", "a modal loop", "a dialog made",
                                        "a menu made"};
// Each way is traced once per outermost callback: the first sign is enough, and a modal loop shows
// thousands; a loop that shows itself by several ways says so by each, so that each way's row sees
// its own hook fire.
std::array<bool, ways> wayTraced{};

void noteReentrancy(Way way, UINT message, HWND window) {
  if (callbackDepth == 0 || wayTraced[way]) return;
  wayTraced[way] = true;
  JsonLine line;
  line.text("call", "reentrancy").text("inside", outermostCallback).text("saw", wayNames[way]).hex("message", message);
  if (window) {
    line.text("windowClass", className(window));
  } else {
    line.null("windowClass");
  }
  trace(line);
  reportError(std::string("the program turned a message loop inside its ") + outermostCallback + " (" + wayNames[way] +
              ")");
}

LRESULT CALLBACK watchTakenMessage(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    const MSG* message = reinterpret_cast<const MSG*>(lparam);
    noteReentrancy(taken, message->message, message->hwnd);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK watchModalLoop(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    const MSG* message = reinterpret_cast<const MSG*>(lparam);
    noteReentrancy(modalFilter, message->message, message->hwnd);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Once the page is asked for, each message box shown on the UI thread is traced as it first comes up,
// with its text: what the program told or asked the person, in its order among the engine's events.
bool boxesWatched = false;
std::set<HWND> boxesTraced;

void noteMessageBox(HWND window) {
  const HWND text = GetDlgItem(window, 0xFFFF);  // a message box's text, as the system numbers it
  if (!text || className(window) != messageBoxClass || !boxesTraced.insert(window).second) return;
  trace(JsonLine().text("call", "messageBox").text("text", windowText(text)));
}

LRESULT CALLBACK watchWindowsMade(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && boxesWatched) noteMessageBox(reinterpret_cast<HWND>(wparam));
  if (code == HCBT_CREATEWND && callbackDepth > 0) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    const std::wstring name = className(window);
    if (name == L"#32770") noteReentrancy(dialogMade, 0, window);
    if (name == L"#32768") noteReentrancy(menuMade, 0, window);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The detector's hooks, on the UI thread of the current run. A hook the system refuses leaves its
// way in unwatched, and the run proves nothing about it: a "detectorBlind" line, which fails the run
// as a broken rule does.
class LoopWatch {
 public:
  void watchThisThread() {
    for (HHOOK& hook : hooks_) {
      if (hook) UnhookWindowsHookEx(hook);
      hook = nullptr;
    }
    struct Hook {
      int id;
      HOOKPROC procedure;
      const char* name;
    };
    static constexpr Hook wanted[] = {{WH_GETMESSAGE, watchTakenMessage, "WH_GETMESSAGE"},
                                      {WH_MSGFILTER, watchModalLoop, "WH_MSGFILTER"},
                                      {WH_CBT, watchWindowsMade, "WH_CBT"}};
    for (size_t i = 0; i < std::size(wanted); ++i) {
      const Hook& hook = wanted[i];
      if (scenario().hookRefused != hook.id) {
        hooks_[i] = SetWindowsHookExW(hook.id, hook.procedure, nullptr, GetCurrentThreadId());
      }
      if (hooks_[i]) continue;
      const DWORD error = scenario().hookRefused == hook.id ? ERROR_ACCESS_DENIED : GetLastError();
      trace(JsonLine().text("call", "detectorBlind").text("hook", hook.name).number("error", error));
      reportError(std::string("the reentrancy detector's ") + hook.name + " hook could not be installed (error " +
                  std::to_string(error) + ")");
    }
  }

 private:
  std::array<HHOOK, 3> hooks_{};
};

LoopWatch& loopWatch() {
  static LoopWatch* const instance = new LoopWatch;
  return *instance;
}

class Dispatcher {
 public:
  Dispatcher() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Dispatcher::procedure;
    windowClass.hInstance = thisModule();
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): only once its class is registered
    window_ = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
    if (!window_) reportError("cannot create the dispatch window");
  }

  void schedule(std::function<void()> action, unsigned delayMs) {
    if (delayMs == 0) {
      // Each message runs the oldest action: one that could not be posted would leave the rest a
      // turn late, so it is dropped, and said so.
      if (!PostMessageW(window_, runPostedMessage, 0, 0)) {
        reportError("cannot post to the program's message queue (error " + std::to_string(GetLastError()) +
                    "): an action is dropped");
        return;
      }
      posted_.push_back(std::move(action));
    } else {
      const UINT_PTR id = next_timer_++;
      timed_.emplace(id, std::move(action));
      SetTimer(window_, id, delayMs, nullptr);
    }
  }

  // Once the outermost callback has returned: each action held meanwhile gets its message again.
  void releaseHeld() {
    for (; owed_ > 0; --owed_) PostMessageW(window_, runPostedMessage, 0, 0);
  }

 private:
  static constexpr const wchar_t* className = L"TessaluneStandinDispatch";

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // A message that reaches this window while a callback is on the stack came through a loop the
  // program turned inside it: its action waits for the callback's return, in its place.
  void holdPosted() { ++owed_; }
  void holdTimed(UINT_PTR id) {
    KillTimer(window_, id);
    const auto found = timed_.find(id);
    if (found == timed_.end()) return;
    posted_.push_back(std::move(found->second));
    timed_.erase(found);
    ++owed_;
  }

  // Taken off the queue before it runs: an action may call the program, which may ask for more.
  void runPosted() {
    if (posted_.empty()) return;
    auto action = std::move(posted_.front());
    posted_.pop_front();
    action();
  }

  void runTimed(UINT_PTR id) {
    KillTimer(window_, id);
    const auto found = timed_.find(id);
    if (found == timed_.end()) return;
    auto action = std::move(found->second);
    timed_.erase(found);
    action();
  }

  HWND window_ = nullptr;
  unsigned owed_ = 0;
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
    case runPostedMessage:
      if (callbackDepth > 0) {
        dispatcher().holdPosted();
      } else {
        dispatcher().runPosted();
      }
      return 0;
    case WM_TIMER:
      if (callbackDepth > 0) {
        dispatcher().holdTimed(wparam);
      } else {
        dispatcher().runTimed(wparam);
      }
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

Scenario currentScenario;
LARGE_INTEGER runStarted{};

// The file named by TESSALUNE_STANDIN_TRACE, kept open while its name stays and the run lasts:
// opening it for every line would slow a burst of page messages down to the file system's pace.
// Each line goes to the system in one write, so it is in the file even when the program then ends
// the process from inside a handler.
class TraceFile {
 public:
  void write(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto path = environmentVariable(L"TESSALUNE_STANDIN_TRACE");
    if (!path) return;
    if (file_ == INVALID_HANDLE_VALUE || *path != path_) {
      close();
      file_ = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ == INVALID_HANDLE_VALUE) {
        reportError("cannot open the trace file " + toUtf8(*path));
        return;
      }
      path_ = *path;
    }
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  // A new run may find its trace file deleted and made anew under the same name.
  void restart() {
    std::lock_guard lock(mutex_);
    close();
  }

 private:
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  std::mutex mutex_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
};

TraceFile& traceFile() {
  static TraceFile* const instance = new TraceFile;
  return *instance;
}

// Sees every allocation and free of the process's COM task allocator, so that the trace can tell
// which of the strings handed to the program came back, and how often. Sizes and pointers pass
// through unchanged, but for a second free of a string: the trace and the standard error say so,
// and the heap never sees it.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted through its interface
class FreeWatch final : public IMallocSpy {
 public:
  HRESULT __stdcall QueryInterface(REFIID requested, void** out) override {
    if (!out) return E_POINTER;
    *out = requested == IID_IUnknown || requested == IID_IMallocSpy ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  // Registered for the life of the process: never revoked, never freed.
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }

  SIZE_T __stdcall PreAlloc(SIZE_T size) override { return size; }
  void* __stdcall PostAlloc(void* actual) override {
    reused(actual);
    return actual;
  }
  void* __stdcall PreFree(void* request, BOOL) override { return freed(request) ? request : nullptr; }
  void __stdcall PostFree(BOOL) override {}
  SIZE_T __stdcall PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
    *newRequest = request;
    return size;
  }
  void* __stdcall PostRealloc(void* actual, BOOL) override {
    reused(actual);
    return actual;
  }
  void* __stdcall PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T __stdcall PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* __stdcall PreDidAlloc(void* request, BOOL) override { return request; }
  int __stdcall PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void __stdcall PreHeapMinimize() override {}
  void __stdcall PostHeapMinimize() override {}

  // The first string registers the spy; a failure is traced once, and then no free shows.
  void watch(void* string, long long number) { add(string, {.number = number}); }
  // A string a failed call left behind: any free of it is the program's mistake.
  void watchLeft(void* string, const char* call) { add(string, {.leftBy = call}); }

 private:
  struct Handed {
    long long number = 0;
    const char* leftBy = nullptr;
    bool freed = false;
  };

  void add(void* string, const Handed& record) {
    std::call_once(registered_, [this] {
      const HRESULT result = CoRegisterMallocSpy(this);
      if (FAILED(result)) {
        trace(JsonLine().text("call", "CoRegisterMallocSpy").hex("result", static_cast<uint32_t>(result)));
      }
    });
    std::lock_guard lock(mutex_);
    handed_[string] = record;
  }

  // Any thread may free; most frees are of memory that isn't ours. A freed string's record stays
  // until its address is allocated anew, so that a second free of it is seen. False for a free
  // that must not reach the heap: a second one, or one of a string left behind, which stays
  // allocated so that its address is never another's.
  bool freed(void* request) {
    Handed string;
    {
      std::lock_guard lock(mutex_);
      const auto found = handed_.find(request);
      if (found == handed_.end()) return true;
      string = found->second;
      found->second.freed = true;
    }
    JsonLine line;
    line.text("call", "CoTaskMemFree");
    if (string.leftBy) {
      trace(line.text("leftBy", string.leftBy));
      reportError(std::string("the program freed the string that a failed ") + string.leftBy + " left behind");
      return false;
    }
    line.number("string", string.number);
    if (!string.freed) {
      trace(line);
      return true;
    }
    trace(line.flag("again", true));
    reportError("string " + std::to_string(string.number) + " was freed again");
    return false;
  }

  // The allocator gave a freed string's address to new memory: a free of it is that memory's.
  void reused(void* actual) {
    std::lock_guard lock(mutex_);
    const auto found = handed_.find(actual);
    if (found != handed_.end() && found->second.freed) handed_.erase(found);
  }

  std::once_flag registered_;
  std::mutex mutex_;
  std::unordered_map<void*, Handed> handed_;
};

FreeWatch& freeWatch() {
  static FreeWatch* const instance = new FreeWatch;
  return *instance;
}

// An object a failed call left behind: of no interface in particular, every slot of its table says
// it was called. Under the x64 convention every method is called alike and the caller removes its
// own arguments, so one function serves every slot of every interface.
static_assert(sizeof(void*) == 8, "one function in every slot needs the x64 calling convention");

struct LeftObject {
  const void* const* slots;
  const char* leftBy;
};

HRESULT __stdcall leftObjectCalled(const LeftObject* self) {
  trace(JsonLine().text("call", "leftPointerUsed").text("leftBy", self->leftBy));
  reportError(std::string("the program used the pointer that a failed ") + self->leftBy + " left behind");
  return E_UNEXPECTED;
}

// More than the largest interface the engine hands over has.
constexpr size_t leftObjectSlots = 128;

const void* const* leftObjectTable() {
  static const std::array<const void*, leftObjectSlots> table = [] {
    std::array<const void*, leftObjectSlots> slots{};
    slots.fill(reinterpret_cast<const void*>(&leftObjectCalled));
    return slots;
  }();
  return table.data();
}

}  // namespace

void loadScenario() {
  QueryPerformanceCounter(&runStarted);
  boxesWatched = false;
  boxesTraced.clear();
  traceFile().restart();
  currentScenario = {};
  const auto path = environmentVariable(L"TESSALUNE_STANDIN_SCENARIO");
  if (!path) return;
  const auto text = tessalune::test::tryReadFile(*path);
  if (!text) {
    reportError("cannot read the scenario file " + toUtf8(*path));
    return;
  }
  currentScenario = parseScenario(*text, reportError);
}

const Scenario& scenario() { return currentScenario; }

long long elapsedUs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (now.QuadPart - runStarted.QuadPart) * 1'000'000 / frequency.QuadPart;
}

void trace(const JsonLine& line) { traceFile().write(line.str() + '\n'); }

JsonLine& withMeasure(JsonLine& line, const ProcessMeasure& measure) {
  if (!currentScenario.measureProcess) return line;
  return line.number("sinceProcessStartUs", measure.sinceStartUs)
      .number("peakWorkingSetBytes", static_cast<long long>(measure.peakWorkingSetBytes));
}

void schedule(std::function<void()> action, unsigned delayMs) { dispatcher().schedule(std::move(action), delayMs); }

HRESULT unexpected(const char* method) {
  trace(JsonLine().text("call", method).flag("unexpected", true));
  return E_NOTIMPL;
}

void callProgram(const char* callback, std::function<void()> call) {
  if (callbackDepth > 0) {
    schedule([callback, call = std::move(call)]() mutable { callProgram(callback, std::move(call)); }, 0);
    return;
  }
  outermostCallback = callback;
  wayTraced = {};
  ++callbackDepth;
  call();
  if (--callbackDepth == 0) dispatcher().releaseHeld();
}

bool insideProgramCallback() { return callbackDepth > 0; }

void violation(std::string_view rule, std::string_view call) {
  trace(JsonLine().text("call", "violation").text("rule", rule).text("method", call));
  reportError("the program broke the engine's rule " + std::string(rule) + " in " + std::string(call));
}

void watchMessageBoxes() { boxesWatched = true; }

void setUiThread() {
  uiThread = GetCurrentThreadId();
  loopWatch().watchThisThread();
}

bool onUiThread(const char* call) {
  if (uiThread == 0 || GetCurrentThreadId() == uiThread) return true;
  violation("wrongThread", call);
  return false;
}

void closeWindow(HWND window, Closing how) {
  const ProcessMeasure closing = measureProcess();
  JsonLine line;
  line.text("call", "closeWindow");
  // Already gone: a null handle would post the message to the thread instead.
  if (!IsWindow(window)) {
    trace(line.null("windowClass"));
    return;
  }
  trace(withMeasure(line.text("windowClass", className(window)).flag("sent", how == Closing::sent), closing));
  if (how == Closing::sent) {
    SendMessageW(window, WM_CLOSE, 0, 0);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

void reportError(std::string_view message) {
  const std::string line = "standin: " + std::string(message) + '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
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

LPWSTR coTaskString(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

LPWSTR handOut(const char* call, std::wstring_view text) {
  static long long handed = 0;
  const LPWSTR string = coTaskString(text);
  if (!string) {
    trace(JsonLine().text("call", call).null("string"));
    return nullptr;
  }
  freeWatch().watch(string, ++handed);
  trace(JsonLine().text("call", call).number("string", handed));
  return string;
}

LPWSTR leftString(const char* call) {
  const LPWSTR string = coTaskString(L"left behind by a failed call");
  if (string) freeWatch().watchLeft(string, call);
  return string;
}

// Few, and kept for the life of the process: the program may hold on to one by mistake.
void* leftObject(const char* call) { return new LeftObject{leftObjectTable(), call}; }

HINSTANCE thisModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

}  // namespace standin
