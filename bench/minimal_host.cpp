// The floor for reaching Navigate: the engine's start with nothing else. The COM apartment, a window
// shown like the program's, the WebView2 loader beside the executable, the environment for the
// program's own profile folder, the controller, its view, the window's caption and its size (80% of
// the screen, as the program sizes its own before it navigates: under Wine that resize alone takes
// tens of milliseconds, which a reference that skipped it would leave out), Navigate to the
// program's start address.
// The stand-in engine stamps its steps as it stamps the program's, and closes its window when told
// to (close_after_navigate_ms), which ends it. Built as a plain build makes it (bench/CMakeLists.txt),
// with its first line of main and its window shown stamped as the program's are (start_stamps.cpp).
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "desktop_shell/geometry.h"
#include "desktop_shell/start_address.h"
#include "webview2/webview2.h"

namespace {

using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using ControllerHandler = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;

HWND window = nullptr;
tessalune::ClientSize clientSize{};
ICoreWebView2Environment* environment = nullptr;
ICoreWebView2Controller* controller = nullptr;
ICoreWebView2* view = nullptr;

[[noreturn]] void fail(const char* step, HRESULT result) {
  std::fprintf(stderr, "minimal_host: %s failed: 0x%08lx\n", step, static_cast<unsigned long>(result));
  ExitProcess(1);
}

LRESULT CALLBACK windowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}

// The handlers live as long as the process, so their reference counts are moot.
template <class Interface>
HRESULT STDMETHODCALLTYPE queryInterface(Interface* self, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, webview2::iidOf<Interface>);
  *object = known ? self : nullptr;
  return known ? S_OK : E_NOINTERFACE;
}

template <class Interface>
ULONG STDMETHODCALLTYPE fixedCount(Interface*) {
  return 1;
}

HRESULT STDMETHODCALLTYPE onControllerCreated(ControllerHandler*, HRESULT result, ICoreWebView2Controller* created) {
  if (FAILED(result) || created == nullptr) fail("creating the controller", result);
  created->AddRef();
  controller = created;
  const HRESULT viewResult = controller->get_CoreWebView2(&view);
  if (view == nullptr) fail("get_CoreWebView2", viewResult);
  SetWindowTextW(window, L"Tessalune");
  RECT frame{0, 0, static_cast<LONG>(clientSize.width), static_cast<LONG>(clientSize.height)};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RECT bounds;
  GetClientRect(window, &bounds);
  controller->put_Bounds(bounds);
  const std::wstring address(tessalune::startAddress.begin(), tessalune::startAddress.end());
  view->Navigate(address.c_str());
  return S_OK;
}

constexpr ControllerHandler::Vtbl controllerVtbl{
    {queryInterface<ControllerHandler>, fixedCount<ControllerHandler>, fixedCount<ControllerHandler>},
    onControllerCreated};
ControllerHandler controllerHandler{&controllerVtbl};

HRESULT STDMETHODCALLTYPE onEnvironmentCreated(EnvironmentHandler*, HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || created == nullptr) fail("creating the environment", result);
  created->AddRef();
  environment = created;
  environment->CreateCoreWebView2Controller(window, &controllerHandler);
  return S_OK;
}

constexpr EnvironmentHandler::Vtbl environmentVtbl{
    {queryInterface<EnvironmentHandler>, fixedCount<EnvironmentHandler>, fixedCount<EnvironmentHandler>},
    onEnvironmentCreated};
EnvironmentHandler environmentHandler{&environmentVtbl};

// The program's profile folder: its executable's name under AppData.
std::wstring profileFolder() {
  wchar_t appData[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"AppData", appData, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"tessalune.exe";
  return std::wstring(appData, length) + L"\\tessalune.exe";
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  clientSize = tessalune::clientSizeFor({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});

  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = L"minimal_host";
  RegisterClassExW(&windowClass);
  window = CreateWindowExW(0, L"minimal_host", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
                           nullptr, nullptr, module, nullptr);
  if (!window) fail("CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);

  const HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) fail("loading WebView2Loader.dll", HRESULT_FROM_WIN32(GetLastError()));
  const auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) fail("finding CreateCoreWebView2EnvironmentWithOptions", HRESULT_FROM_WIN32(GetLastError()));
  const HRESULT requested = create(nullptr, profileFolder().c_str(), nullptr, &environmentHandler);
  if (requested != S_OK) fail("CreateCoreWebView2EnvironmentWithOptions", requested);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
