// The loader's four entries, and the entry an installed runtime's EmbeddedBrowserWebView.dll offers
// a loader. Which of them a build exports is up to its .def file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/standin/chromium_link.h"
#include "tests/standin/engine.h"
#include "tests/standin/objects.h"

using namespace standin;

namespace {

constexpr std::wstring_view browserVersion = L"120.0.2210.91";

// "94.0.992.31", optionally followed by a channel name after a space, which doesn't count.
bool parseVersion(const wchar_t* text, std::vector<uint64_t>& parts) {
  if (!text) return false;
  std::wstring_view rest(text);
  rest = rest.substr(0, rest.find(L' '));
  for (;;) {
    const auto dot = rest.find(L'.');
    const std::wstring_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 9 || part.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
      return false;
    }
    uint64_t value = 0;
    for (const wchar_t digit : part) value = value * 10 + static_cast<uint64_t>(digit - L'0');
    parts.push_back(value);
    if (dot == std::wstring_view::npos) return true;
    rest = rest.substr(dot + 1);
  }
}

}  // namespace

extern "C" {

HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  noteUserDataFolder(userDataFolder);
  return requestEnvironment(JsonLine()
                                .text("call", "CreateCoreWebView2EnvironmentWithOptions")
                                .nullable("browserExecutableFolder", browserFolder)
                                .nullable("userDataFolder", userDataFolder)
                                .presence("environmentOptions", options),
                            handler);
}

HRESULT __stdcall CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return requestEnvironment(JsonLine().text("call", "CreateCoreWebView2Environment"), handler);
}

HRESULT __stdcall GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserFolder, LPWSTR* version) {
  trace(JsonLine()
            .text("call", "GetAvailableCoreWebView2BrowserVersionString")
            .nullable("browserExecutableFolder", browserFolder));
  if (!version) return E_POINTER;
  *version = coTaskString(browserVersion);
  return *version ? S_OK : E_OUTOFMEMORY;
}

// What a loader hands an environment request to, once it has found a runtime. The trace names this
// module's own file, so that a test sees which runtime folder the loader chose.
HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeKind, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring module(MAX_PATH, L'\0');
  module.resize(GetModuleFileNameW(thisModule(), module.data(), static_cast<DWORD>(module.size())));
  noteUserDataFolder(userDataFolder);
  return requestEnvironment(JsonLine()
                                .text("call", "CreateWebViewEnvironmentWithOptionsInternal")
                                .flag("checkRunningInstance", checkRunningInstance)
                                .number("runtimeKind", runtimeKind)
                                .nullable("userDataFolder", userDataFolder)
                                .presence("environmentOptions", options)
                                .text("module", std::wstring_view(module)),
                            handler);
}

HRESULT __stdcall CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
  trace(
      JsonLine().text("call", "CompareBrowserVersions").nullable("version1", version1).nullable("version2", version2));
  if (!result) return E_POINTER;
  std::vector<uint64_t> first, second;
  if (!parseVersion(version1, first) || !parseVersion(version2, second)) return E_INVALIDARG;
  // Missing trailing parts count as 0, so "94.0" equals "94.0.0.0".
  first.resize(std::max(first.size(), second.size()));
  second.resize(first.size());
  *result = first < second ? -1 : first == second ? 0 : 1;
  return S_OK;
}

}  // extern "C"
