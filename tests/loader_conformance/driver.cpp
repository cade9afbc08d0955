// Calls a WebView2 loader DLL's exports the way a program would, and prints what came back, one JSON
// object a line, for the conformance suite to compare between loaders:
//
//   loader_driver LOADER create FOLDER USER_DATA [sta|mta|none [options]]
//       GetAvailableCoreWebView2BrowserVersionString(FOLDER), then
//       CreateCoreWebView2EnvironmentWithOptions(FOLDER, USER_DATA) on a thread in that apartment,
//       turning its messages until the completion handler is called or a while has passed; with
//       "options", an options object that answers nothing but IUnknown goes with the request.
//   loader_driver LOADER version FOLDER...        GetAvailableCoreWebView2BrowserVersionString each
//   loader_driver LOADER version-without-result   the same with a null out-parameter
//   loader_driver LOADER compare A B [A B]...     CompareBrowserVersions each pair
//   loader_driver LOADER compare-without-result   CompareBrowserVersions with a null result pointer
//
// An argument "<null>" stands for a null pointer. The loader is loaded from disk by full path, the
// way any program loads a WebView2Loader.dll beside it.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "tests/standin/json_line.h"

namespace {

using standin::JsonLine;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
constexpr GUID environmentCompletedHandlerIid = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

const wchar_t* argument(const wchar_t* text) { return std::wstring_view(text) == L"<null>" ? nullptr : text; }

void print(const JsonLine& line) {
  const std::string text = line.str() + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The completion handler a program passes: it records its calls and never goes away before the
// process does, whatever the loader does with its reference count.
class CompletedHandler {
 public:
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(CompletedHandler*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(CompletedHandler*);
    ULONG(STDMETHODCALLTYPE* Release)(CompletedHandler*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(CompletedHandler*, HRESULT, IUnknown*);
  };

  int invocations() const { return invocations_; }

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(CompletedHandler* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, environmentCompletedHandlerIid)) {
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(CompletedHandler*) { return 2; }
  static ULONG STDMETHODCALLTYPE release(CompletedHandler*) { return 1; }
  static HRESULT STDMETHODCALLTYPE invoke(CompletedHandler* self, HRESULT errorCode, IUnknown* environment) {
    ++self->invocations_;
    print(JsonLine()
              .text("call", "handler")
              .hex("errorCode", static_cast<uint32_t>(errorCode))
              .flag("environment", environment != nullptr)
              .flag("sameThread", GetCurrentThreadId() == self->thread_));
    return S_OK;
  }
  static constexpr Vtbl table{&queryInterface, &addRef, &release, &invoke};

  const Vtbl* vtbl_ = &table;  // first, as a COM object's vtable pointer is
  DWORD thread_ = GetCurrentThreadId();
  int invocations_ = 0;
};

// Options that offer nothing: what a loader does with the caller's options, without anything it could
// read from them.
class BareOptions {
 public:
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(BareOptions*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(BareOptions*);
    ULONG(STDMETHODCALLTYPE* Release)(BareOptions*);
  };

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(BareOptions* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) ? self : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(BareOptions*) { return 2; }
  static ULONG STDMETHODCALLTYPE release(BareOptions*) { return 1; }
  static constexpr Vtbl table{&queryInterface, &addRef, &release};

  const Vtbl* vtbl_ = &table;
};

template <class Function>
Function* entry(HMODULE loader, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(loader, name)));
}

void availableVersion(HMODULE loader, const wchar_t* folder, bool withResult = true) {
  using Function = HRESULT STDAPICALLTYPE(PCWSTR, LPWSTR*);
  JsonLine line;
  line.text("call", "GetAvailableCoreWebView2BrowserVersionString").nullable("browserExecutableFolder", folder);
  auto* const get = entry<Function>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get) return print(line.flag("missing", true));
  if (!withResult) return print(line.hex("result", static_cast<uint32_t>(get(folder, nullptr))));
  // A loader that leaves the out-parameter alone shows as "untouched".
  auto* const untouched = reinterpret_cast<LPWSTR>(1);
  LPWSTR version = untouched;
  const HRESULT result = get(folder, &version);
  line.hex("result", static_cast<uint32_t>(result));
  if (version == untouched) {
    line.text("version", "untouched");
  } else {
    line.nullable("version", version);
    CoTaskMemFree(version);
  }
  print(line);
}

int compare(HMODULE loader, std::span<wchar_t*> pairs) {
  using Function = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, int*);
  auto* const compareVersions = entry<Function>(loader, "CompareBrowserVersions");
  if (!compareVersions) return print(JsonLine().text("call", "CompareBrowserVersions").flag("missing", true)), 1;
  if (pairs.empty()) {
    const HRESULT result = compareVersions(L"1.0.0.0", L"1.0.0.0", nullptr);
    print(JsonLine().text("call", "CompareBrowserVersions").hex("result", static_cast<uint32_t>(result)));
    return 0;
  }
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const wchar_t* a = argument(pairs[i]);
    const wchar_t* b = argument(pairs[i + 1]);
    int order = 42;  // a loader that leaves it alone shows as 42
    const HRESULT result = compareVersions(a, b, &order);
    print(JsonLine()
              .text("call", "CompareBrowserVersions")
              .nullable("version1", a)
              .nullable("version2", b)
              .hex("result", static_cast<uint32_t>(result))
              .number("order", order));
  }
  return 0;
}

struct CreateRequest {
  HMODULE loader;
  const wchar_t* folder;
  const wchar_t* userDataFolder;
  std::wstring_view apartment;
  bool options;
};

// Long enough for a loader that completes from its own thread or after a delay; a request that has
// failed outright gets a shorter look, to see that the handler stays uncalled.
constexpr DWORD waitAfterSuccessMs = 3000;
constexpr DWORD waitAfterFailureMs = 300;

DWORD WINAPI create(void* parameter) {
  const auto& request = *static_cast<const CreateRequest*>(parameter);
  HRESULT com = S_OK;
  if (request.apartment == L"sta") com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (request.apartment == L"mta") com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) return print(JsonLine().text("call", "CoInitializeEx").hex("result", com)), 1;

  using Function = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, IUnknown*, CompletedHandler*);
  auto* const createEnvironment = entry<Function>(request.loader, "CreateCoreWebView2EnvironmentWithOptions");
  JsonLine line;
  line.text("call", "CreateCoreWebView2EnvironmentWithOptions")
      .nullable("browserExecutableFolder", request.folder)
      .nullable("userDataFolder", request.userDataFolder)
      .text("apartment", request.apartment)
      .flag("options", request.options);
  if (!createEnvironment) return print(line.flag("missing", true)), 1;
  static CompletedHandler handler;
  static BareOptions options;
  const HRESULT result = createEnvironment(request.folder, request.userDataFolder,
                                           request.options ? reinterpret_cast<IUnknown*>(&options) : nullptr, &handler);
  print(line.hex("result", static_cast<uint32_t>(result)));

  const DWORD deadline = GetTickCount() + (SUCCEEDED(result) ? waitAfterSuccessMs : waitAfterFailureMs);
  while (handler.invocations() == 0) {
    const auto now = GetTickCount();
    if (static_cast<LONG>(deadline - now) <= 0) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, deadline - now, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  print(JsonLine().text("call", "end").number("handlerCalls", handler.invocations()));
  return 0;
}

// What is wrong with the command line, or null: checked before the loader is loaded.
const char* misuse(std::span<wchar_t*> arguments) {
  if (arguments.size() < 2) {
    return "usage: loader_driver LOADER create|version|version-without-result|compare|compare-without-result ...";
  }
  const std::wstring_view command = arguments[1];
  const auto rest = arguments.subspan(2);
  if (command == L"version" || command == L"version-without-result" || command == L"compare-without-result") {
    return nullptr;
  }
  if (command == L"compare") return rest.size() % 2 == 0 ? nullptr : "loader_driver: compare takes pairs";
  if (command != L"create" || rest.size() < 2 || rest.size() > 4) {
    return "loader_driver: unknown command or wrong number of arguments";
  }
  if (rest.size() >= 3) {
    const std::wstring_view apartment = rest[2];
    if (apartment != L"sta" && apartment != L"mta" && apartment != L"none") {
      return "loader_driver: the apartment is sta, mta or none";
    }
  }
  if (rest.size() == 4 && std::wstring_view(rest[3]) != L"options") {
    return "loader_driver: the last argument of create is \"options\" or nothing";
  }
  return nullptr;
}

// The loader stays loaded until the process ends, as in a program: the engine it started may still
// be running.
int run(std::span<wchar_t*> arguments) {
  if (const char* complaint = misuse(arguments)) {
    std::fprintf(stderr, "%s\n", complaint);
    return 2;
  }
  const HMODULE loader = LoadLibraryExW(arguments[0], nullptr, 0);
  if (!loader) {
    print(JsonLine().text("call", "LoadLibraryExW").number("error", GetLastError()));
    return 1;
  }
  const std::wstring_view command = arguments[1];
  const auto rest = arguments.subspan(2);
  if (command == L"version") {
    for (const wchar_t* folder : rest) availableVersion(loader, argument(folder));
    return 0;
  }
  if (command == L"version-without-result") {
    availableVersion(loader, nullptr, false);
    return 0;
  }
  if (command == L"compare") return compare(loader, rest);
  if (command == L"compare-without-result") return compare(loader, {});
  CreateRequest request{loader, argument(rest[0]), argument(rest[1]), rest.size() >= 3 ? rest[2] : L"sta",
                        rest.size() == 4};
  availableVersion(loader, request.folder);
  // A thread of its own, so that "none" starts from a thread that has never touched COM.
  const HANDLE thread = CreateThread(nullptr, 0, &create, &request, 0, nullptr);
  if (!thread) return 1;
  WaitForSingleObject(thread, INFINITE);
  DWORD status = 1;
  GetExitCodeThread(thread, &status);
  CloseHandle(thread);
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return run(std::span(argv, static_cast<std::size_t>(argc)).subspan(1)); }
