// Our own WebView2Loader.dll: the loader the program carries inside itself, for machines where no
// WebView2Loader.dll lies beside it. It finds the installed WebView2 Runtime where Microsoft's loader
// finds it and hands the request to the runtime's in-process part the way Microsoft's loader does;
// tests/loader_conformance holds the two side by side.
//
// Every copy of the program carries it, so it is built without the C++ runtime: no allocation but
// the COM task allocator for strings it returns, no exceptions, no static constructors, no TLS.
// Paths live in fixed buffers; one that doesn't fit is an error (or, for a folder the search only
// tries, a place not to look), never a cut path.
#include <windows.h>
#include <objbase.h>

#include "common/loader_result.h"
#include "common/path_text.h"
#include "common/scope_exit.h"
#include "common/wide_text.h"
#include "fallback_loader/runtime_search.h"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace {

using namespace tessalune::fallback;
using tessalune::asUtf16;
using tessalune::asWide;
using tessalune::lastPathElement;

// Long enough for any path LoadLibraryExW takes from a program without a long-path manifest, and
// small enough that no stack frame needs a probe.
constexpr std::size_t pathCapacity = 1024;
using PathText = FixedText<pathCapacity>;
// "65535.65535.65535.65535 canary" and then some.
using VersionText = FixedText<64>;

using tessalune::runtimeNotFound;
static_assert(runtimeNotFound == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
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
  value.append(asUtf16(buffer));
  return Setting::set;
}

bool isFile(const PathText& path) {
  const DWORD attributes = GetFileAttributesW(asWide(path.text()));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Group policy, machine-wide only (Microsoft's loader reads no per-user policy): under
// Software\Policies\Microsoft\Edge\WebView2\<policy>, the value named for this program's file, else
// the one named "*".
class PolicyKey {
 public:
  explicit PolicyKey(const char16_t* policy) {
    key_.append(u"Software\\Policies\\Microsoft\\Edge\\WebView2\\").append(policy);
    readProgramName(program_);
    names_[0] = program_.empty() || program_.overflowed() ? L"*" : asWide(program_.text());
  }

  const wchar_t* key() const { return asWide(key_.text()); }
  const wchar_t* const* begin() const { return names_; }
  const wchar_t* const* end() const { return names_ + 2; }

 private:
  using ProgramName = FixedText<261>;

  // Kept out of the constructor's frame: the full path is only needed for its last element.
  [[gnu::noinline]] static void readProgramName(ProgramName& name) {
    wchar_t path[pathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, path, pathCapacity);
    if (length == 0 || length >= pathCapacity) return;
    const std::u16string_view element = lastPathElement({asUtf16(path), length});
    name.append(element.data(), element.size());
  }

  FixedText<96> key_;
  ProgramName program_;
  const wchar_t* names_[2] = {L"*", L"*"};
};

// A text policy. Set but empty counts as set: what that means is up to the policy.
[[gnu::noinline]] Setting readPolicy(const char16_t* policy, PathText& value) {
  value.clear();
  const PolicyKey key(policy);
  for (const wchar_t* name : key) {
    wchar_t text[pathCapacity];
    DWORD bytes = sizeof text;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key.key(), name, RRF_RT_REG_SZ, nullptr, text, &bytes);
    if (status == ERROR_MORE_DATA) return Setting::tooLong;
    if (status == ERROR_SUCCESS) {
      value.append(asUtf16(text));
      return Setting::set;
    }
  }
  return Setting::unset;
}

// A policy that reverses the channel search order, a number or a text: it does when it is 1.
[[gnu::noinline]] bool policyAsksForReversal(const char16_t* policy) {
  const PolicyKey key(policy);
  for (const wchar_t* name : key) {
    DWORD number = 0;
    DWORD bytes = sizeof number;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.key(), name, RRF_RT_REG_DWORD, nullptr, &number, &bytes) ==
        ERROR_SUCCESS) {
      return number == 1;
    }
    wchar_t text[4];
    bytes = sizeof text;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key.key(), name, RRF_RT_REG_SZ, nullptr, text, &bytes);
    if (status == ERROR_MORE_DATA) return false;  // longer than "1"
    if (status == ERROR_SUCCESS) return asksForReversal(asUtf16(text));
  }
  return false;
}

HRESULT useFixedVersionFolder(const char16_t* folder, Runtime& runtime) {
  // Never the current folder: a relative folder names no runtime.
  if (!isAbsolutePath(folder)) return runtimeNotFound;
  // Edge's own browser installation is not a WebView2 runtime.
  if (isInsideEdgeBrowserFolder(folder)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  runtime.kind = RuntimeKind::fixedVersion;
  runtime.engine.clear();
  runtime.engine.append(folder).appendPathElement(engineFile);
  if (runtime.engine.overflowed()) return pathTooLong;
  return isFile(runtime.engine) ? S_OK : runtimeNotFound;
}

// Reads the version folder an installed channel's updater recorded, machine-wide or per-user: the
// "EBWebView" value of its client state key. The "pv" value beside it under Clients is the updater's
// own record of the version, which the loader does not go by.
bool readVersionFolder(HKEY root, const ChannelInfo& channel, PathText& folder) {
  FixedText<128> key;
  key.append(root == HKEY_LOCAL_MACHINE ? u"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
                                        : u"Software\\Microsoft\\EdgeUpdate\\ClientState\\")
      .append(channel.clientKey);
  wchar_t value[pathCapacity];
  DWORD bytes = sizeof value;
  if (RegGetValueW(root, asWide(key.text()), L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  folder.clear();
  folder.append(asUtf16(value));
  return true;
}

// A channel counts as installed in a scope when its version folder is recorded, is named for a usable
// version and holds the engine file: a half-removed installation must not hide a whole one further down
// the order. The version is the folder's name, as it was recorded.
[[gnu::noinline]] bool findInstalled(HKEY root, const ChannelInfo& channel, Runtime& runtime) {
  PathText& engine = runtime.engine;
  if (!readVersionFolder(root, channel, engine)) return false;
  const std::u16string_view name = lastPathElement({engine.text(), engine.size()});
  VersionText version;
  version.append(name.data(), name.size());
  if (version.overflowed() || !isUsableRuntimeVersion(version.text())) return false;
  engine.appendPathElement(engineFile);
  if (engine.overflowed() || !isFile(engine)) return false;
  runtime.kind = RuntimeKind::installed;
  runtime.version.clear();
  runtime.version.append(version.text());
  if (channel.name) runtime.version.append(u' ').append(channel.name);
  return true;
}

// A fixed-version folder from group policy, the environment or the caller, in that order; else the
// installed channels that policy allows, in their order, each machine-wide before per-user.
[[gnu::noinline]] HRESULT findRuntime(const wchar_t* browserFolder, Runtime& runtime) {
  PathText setting;
  // An override that is set is never passed over, not even when it is too long to use; an empty
  // policy is no override.
  switch (readPolicy(u"BrowserExecutableFolder", setting)) {
    case Setting::set:
      if (!setting.empty()) return useFixedVersionFolder(setting.text(), runtime);
      break;
    case Setting::tooLong: return pathTooLong;
    case Setting::unset: break;
  }
  switch (readEnvironment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", setting)) {
    case Setting::set: return useFixedVersionFolder(setting.text(), runtime);
    case Setting::tooLong: return pathTooLong;
    case Setting::unset: break;
  }
  if (browserFolder && *browserFolder) return useFixedVersionFolder(asUtf16(browserFolder), runtime);

  const bool reversed = policyAsksForReversal(u"ReleaseChannelPreference") ||
                        policyAsksForReversal(u"ChannelSearchKind") ||
                        (readEnvironment(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", setting) == Setting::set &&
                         asksForReversal(setting.text()));
  const ChannelSet allowed =
      readPolicy(u"ReleaseChannels", setting) == Setting::set ? releaseChannels(setting.text()) : everyChannel;
  const ChannelOrder order = channelSearchOrder(reversed, allowed);
  for (std::size_t i = 0; i < order.count; ++i) {
    const ChannelInfo& channel = *order.channels[i];
    if (findInstalled(HKEY_LOCAL_MACHINE, channel, runtime) || findInstalled(HKEY_CURRENT_USER, channel, runtime)) {
      return S_OK;
    }
  }
  return runtimeNotFound;
}

// The runtime's own entry point, which no document describes. Microsoft's loader, watched through a
// runtime that traces its calls, calls this export with these five arguments: true, the kind of
// runtime, the user-data folder and the options as the caller gave them (null stays null), and the
// caller's completion handler; it returns what the entry returns, and the entry completes the request
// through the handler.
[[gnu::noinline]] HRESULT handOver(const Runtime& runtime, const wchar_t* userDataFolder,
                                   ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
  using Entry = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeKind, PCWSTR userDataFolder,
                                            IUnknown* options, EnvironmentHandler* handler);
  // By full path, its own dependencies from its own folder or the system's: never the current
  // directory or PATH. One with the entry stays loaded for the life of the process, as the engine it
  // starts does.
  const HMODULE engine = LoadLibraryExW(asWide(runtime.engine.text()), nullptr,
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

// The profile folder from group policy (an empty one asks for the engine's default), then the
// documented WEBVIEW2_USER_DATA_FOLDER, then the caller's.
[[gnu::noinline]] HRESULT start(const Runtime& runtime, const wchar_t* userDataFolder,
                                ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
  PathText setting;
  switch (readPolicy(u"UserDataFolder", setting)) {
    case Setting::set: return handOver(runtime, setting.empty() ? nullptr : asWide(setting.text()), options, handler);
    case Setting::tooLong: return pathTooLong;
    case Setting::unset: break;
  }
  switch (readEnvironment(L"WEBVIEW2_USER_DATA_FOLDER", setting)) {
    case Setting::set: return handOver(runtime, asWide(setting.text()), options, handler);
    case Setting::tooLong: return pathTooLong;
    case Setting::unset: break;
  }
  return handOver(runtime, userDataFolder, options, handler);
}

// The version resource of a fixed-version runtime's engine file, read as data: its code never runs.
[[gnu::noinline]] HRESULT readFileVersion(const PathText& file, VersionText& text) {
  const HMODULE image =
      LoadLibraryExW(asWide(file.text()), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) return HRESULT_FROM_WIN32(GetLastError());
  const tessalune::ScopeExit unload([image] { FreeLibrary(image); });
  const HRSRC found =
      FindResourceW(image, MAKEINTRESOURCEW(1) /* VS_VERSION_INFO */, MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!found) return HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND);
  const HGLOBAL loaded = LoadResource(image, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  Version version;
  if (!data || !versionFromResource(static_cast<const std::uint8_t*>(data), SizeofResource(image, found), version)) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  text.clear();
  text.appendVersion(version);
  return S_OK;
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
  if (!parseVersion(asUtf16(version1), first) || !parseVersion(asUtf16(version2), second)) return E_INVALIDARG;
  *result = compareVersions(first, second);
  return S_OK;
}

}  // extern "C"
