// Our own WebView2Loader.dll: the loader the program carries inside itself, for machines where no
// WebView2Loader.dll lies beside it. It finds the installed WebView2 Runtime the documented way and
// hands the request to the runtime's in-process part.
//
// Every copy of the program carries it, so it is built without the C++ runtime: no allocation but
// the COM task allocator for strings it returns, no exceptions, no static constructors, no TLS.
// Paths live in fixed buffers; one that doesn't fit is an error (or, for a folder the search only
// tries, a place not to look), never a cut path.
#include <windows.h>
#include <objbase.h>

#include "fallback_loader/runtime_search.h"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace {

using namespace tessalune::fallback;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
const char16_t* utf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// Long enough for any path LoadLibraryExW takes from a program without a long-path manifest, and
// small enough that no stack frame needs a probe.
constexpr std::size_t pathCapacity = 1024;
using PathText = FixedText<pathCapacity>;
// "65535.65535.65535.65535 canary" and then some.
using VersionText = FixedText<64>;

constexpr HRESULT runtimeNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT pathTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

constexpr char16_t engineFile[] = u"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

enum class RuntimeKind : int { installed = 0, fixedVersion = 1 };

struct Runtime {
  PathText engine;  // full path of the runtime's EmbeddedBrowserWebView.dll
  RuntimeKind kind = RuntimeKind::installed;
  VersionText version;  // the installed runtime's pv and channel; empty for a fixed-version folder
};

enum class Setting { unset, set, tooLong };

// An empty variable counts as unset.
[[gnu::noinline]] Setting readEnvironment(const wchar_t* name, PathText& value) {
  value.clear();
  wchar_t buffer[pathCapacity];
  const DWORD length = GetEnvironmentVariableW(name, buffer, pathCapacity);
  if (length == 0) return Setting::unset;
  if (length >= pathCapacity) return Setting::tooLong;
  value.append(utf16(buffer));
  return Setting::set;
}

bool isFile(const PathText& path) {
  const DWORD attributes = GetFileAttributesW(wide(path.text()));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT useFixedVersionFolder(const char16_t* folder, Runtime& runtime) {
  // Edge's own browser installation is not a WebView2 runtime.
  if (isInsideEdgeBrowserFolder(folder)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  runtime.kind = RuntimeKind::fixedVersion;
  runtime.engine.clear();
  runtime.engine.append(folder).appendPathElement(engineFile);
  if (runtime.engine.overflowed()) return pathTooLong;
  return isFile(runtime.engine) ? S_OK : runtimeNotFound;
}

// Reads the "pv" value of a channel's client key, machine-wide or per-user.
bool readInstalledVersion(HKEY root, const ChannelInfo& channel, VersionText& pv) {
  FixedText<128> key;
  key.append(root == HKEY_LOCAL_MACHINE ? u"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                                        : u"Software\\Microsoft\\EdgeUpdate\\Clients\\")
      .append(channel.clientKey);
  wchar_t value[32];
  DWORD bytes = sizeof value;
  if (RegGetValueW(root, wide(key.text()), L"pv", RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  pv.clear();
  pv.append(utf16(value));
  return true;
}

// A channel counts as installed in a scope when its pv is usable and its engine file is in place:
// a half-removed installation must not hide a whole one further down the order.
[[gnu::noinline]] bool findInstalled(HKEY root, const wchar_t* baseVariable, const ChannelInfo& channel,
                                     Runtime& runtime) {
  VersionText pv;
  if (!readInstalledVersion(root, channel, pv) || !isUsableRuntimeVersion(pv.text())) return false;
  PathText& engine = runtime.engine;
  if (readEnvironment(baseVariable, engine) != Setting::set) return false;
  engine.appendPathElement(channel.installFolder).appendPathElement(pv.text()).appendPathElement(engineFile);
  if (engine.overflowed() || !isFile(engine)) return false;
  runtime.kind = RuntimeKind::installed;
  runtime.version.clear();
  runtime.version.append(pv.text());
  if (channel.name) runtime.version.append(u' ').append(channel.name);
  return true;
}

// The environment's fixed-version folder first, then the caller's, then the installed channels in
// their order, each machine-wide before per-user.
[[gnu::noinline]] HRESULT findRuntime(const wchar_t* browserFolder, Runtime& runtime) {
  PathText setting;
  switch (readEnvironment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", setting)) {
    case Setting::set: return useFixedVersionFolder(setting.text(), runtime);
    case Setting::tooLong: return pathTooLong;  // an override that is set is never passed over
    case Setting::unset: break;
  }
  if (browserFolder && *browserFolder) return useFixedVersionFolder(utf16(browserFolder), runtime);

  const bool preferenceSet = readEnvironment(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", setting) == Setting::set;
  const ChannelOrder order = channelSearchOrder(preferenceSet ? setting.text() : nullptr);
  for (const ChannelInfo* channel : order.channels) {
    if (findInstalled(HKEY_LOCAL_MACHINE, L"ProgramFiles(x86)", *channel, runtime) ||
        findInstalled(HKEY_CURRENT_USER, L"LOCALAPPDATA", *channel, runtime)) {
      return S_OK;
    }
  }
  return runtimeNotFound;
}

// The runtime's own entry point. Its name and argument shape are publicly reported, not
// documented, and have not been checked here against a real runtime: everything that depends on
// them is in this one function.
[[gnu::noinline]] HRESULT handOver(const Runtime& runtime, const wchar_t* userDataFolder,
                                   ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
  using Entry = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeKind, PCWSTR userDataFolder,
                                            IUnknown* options, EnvironmentHandler* handler);
  // By full path, its own dependencies from its own folder or the system's: never the current
  // directory or PATH. One with the entry stays loaded for the life of the process, as the engine it
  // starts does.
  const HMODULE engine = LoadLibraryExW(wide(runtime.engine.text()), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!engine) return HRESULT_FROM_WIN32(GetLastError());
  const auto entry = reinterpret_cast<Entry>(
      reinterpret_cast<void*>(GetProcAddress(engine, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!entry) {
    const DWORD error = GetLastError();
    FreeLibrary(engine);
    return HRESULT_FROM_WIN32(error);
  }
  // cppcheck-suppress resourceLeak ; kept loaded on purpose, see above
  return entry(true, static_cast<int>(runtime.kind), userDataFolder, reinterpret_cast<IUnknown*>(options), handler);
}

// The documented WEBVIEW2_USER_DATA_FOLDER overrides the caller's profile folder.
[[gnu::noinline]] HRESULT start(const Runtime& runtime, const wchar_t* userDataFolder,
                                ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
  PathText setting;
  switch (readEnvironment(L"WEBVIEW2_USER_DATA_FOLDER", setting)) {
    case Setting::set: return handOver(runtime, wide(setting.text()), options, handler);
    case Setting::tooLong: return pathTooLong;
    case Setting::unset: break;
  }
  return handOver(runtime, userDataFolder, options, handler);
}

// The version resource of a fixed-version runtime's engine file, read as data: its code never runs.
[[gnu::noinline]] HRESULT readFileVersion(const PathText& file, VersionText& text) {
  const HMODULE image =
      LoadLibraryExW(wide(file.text()), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND);
  if (const HRSRC found =
          FindResourceW(image, MAKEINTRESOURCEW(1) /* VS_VERSION_INFO */, MAKEINTRESOURCEW(16) /* RT_VERSION */)) {
    const HGLOBAL loaded = LoadResource(image, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    Version version;
    if (data && versionFromResource(static_cast<const std::uint8_t*>(data), SizeofResource(image, found), version)) {
      text.clear();
      text.appendVersion(version);
      result = S_OK;
    } else {
      result = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
  }
  FreeLibrary(image);
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                                ICoreWebView2EnvironmentOptions* environmentOptions,
                                                                EnvironmentHandler* environmentCreatedHandler) {
  if (!environmentCreatedHandler) return E_POINTER;
  Runtime runtime;
  const HRESULT found = findRuntime(browserExecutableFolder, runtime);
  if (FAILED(found)) return found;
  return start(runtime, userDataFolder, environmentOptions, environmentCreatedHandler);
}

HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(EnvironmentHandler* environmentCreatedHandler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, environmentCreatedHandler);
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                                    LPWSTR* versionInfo) {
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  Runtime runtime;
  HRESULT result = findRuntime(browserExecutableFolder, runtime);
  if (SUCCEEDED(result) && runtime.kind == RuntimeKind::fixedVersion) {
    result = readFileVersion(runtime.engine, runtime.version);
  }
  if (FAILED(result)) return result;
  const std::size_t bytes = (runtime.version.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i <= runtime.version.size(); ++i) copy[i] = static_cast<wchar_t>(runtime.version.text()[i]);
  *versionInfo = copy;
  return S_OK;
}

HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
  if (!result) return E_POINTER;
  Version first, second;
  if (!parseVersion(utf16(version1), first) || !parseVersion(utf16(version2), second)) return E_INVALIDARG;
  *result = compareVersions(first, second);
  return S_OK;
}

}  // extern "C"
