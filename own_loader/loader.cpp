// Our own WebView2Loader.dll: the loader the program carries inside itself, for machines where no
// WebView2Loader.dll lies beside it. It finds the installed WebView2 Runtime where Microsoft's loader
// finds it and hands the request to the runtime's in-process part the way Microsoft's loader does;
// tests/loader_conformance holds the two side by side.
//
// Every copy of the program carries it, so it is built without the C++ runtime: no allocation but
// the COM task allocator for strings it returns, no exceptions, no static constructors, no TLS, and
// stack cookies of its own (stack_guard.cpp).
// Texts live in fixed buffers (FixedText), whose appends refuse what does not fit: a path that
// doesn't fit is an error, or, for a place the search only tries, a place not to look; never a cut
// path.
#include <windows.h>
#include <objbase.h>

#include "common/path_text.h"
#include "common/runtime_not_found.h"
#include "common/scope_exit.h"
#include "common/stack_guard.h"
#include "common/wide_text.h"
#include "own_loader/channels.h"
#include "own_loader/fixed_text.h"
#include "own_loader/folder_checks.h"
#include "own_loader/policy_text.h"
#include "own_loader/version.h"
#include "own_loader/version_resource.h"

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
// Microsoft's loader reads a text from the registry into MAX_PATH characters, its terminator
// included, and takes a longer one for no value at all: a policy value for one not set, a version
// folder's record for none. Ours reads them alike.
constexpr std::size_t registryTextCapacity = MAX_PATH;
// The name of a version folder, read from the registry, and the channel's name after it; or a
// fixed-version runtime's file version.
using VersionText = FixedText<registryTextCapacity + 16>;

using tessalune::runtimeNotFound;
static_assert(runtimeNotFound == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
constexpr HRESULT pathTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

constexpr char16_t engineFile[] = u"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

enum class RuntimeKind : int { installed = 0, fixedVersion = 1 };

struct Runtime {
  PathText engine;  // full path of the runtime's EmbeddedBrowserWebView.dll
  RuntimeKind kind = RuntimeKind::installed;
  VersionText version;  // an installed runtime's folder name and channel; a fixed-version one's is read later
};

enum class Setting { unset, set, tooLong };

// An empty variable counts as unset.
[[gnu::noinline]] Setting readEnvironment(const wchar_t* name, PathText& value) {
  value.clear();
  wchar_t buffer[pathCapacity];
  const DWORD length = GetEnvironmentVariableW(name, buffer, pathCapacity);
  if (length == 0) return Setting::unset;
  if (length >= pathCapacity || !value.append(asUtf16(buffer))) return Setting::tooLong;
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
  // A key that does not fit has no value to read.
  explicit PolicyKey(const char16_t* policy) {
    if (key_.append(u"Software\\Policies\\Microsoft\\Edge\\WebView2\\") && key_.append(policy)) nameCount_ = 2;
    if (readProgramName(program_)) names_[0] = asWide(program_.text());
  }

  const wchar_t* key() const { return asWide(key_.text()); }
  const wchar_t* const* begin() const { return names_; }
  const wchar_t* const* end() const { return names_ + nameCount_; }

 private:
  using ProgramName = FixedText<261>;

  // Kept out of the constructor's frame: the full path is only needed for its last element.
  [[gnu::noinline]] static bool readProgramName(ProgramName& name) {
    wchar_t path[pathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, path, pathCapacity);
    if (length == 0 || length >= pathCapacity) return false;
    return name.append(lastPathElement({asUtf16(path), length}));
  }

  FixedText<96> key_;
  ProgramName program_;
  const wchar_t* names_[2] = {L"*", L"*"};
  std::size_t nameCount_ = 0;
};

// A text policy, whether it is set. Set but empty counts as set: what that means is up to the policy.
// A value too long to read is not there, and the next name is tried.
[[gnu::noinline]] bool readPolicy(const char16_t* policy, PathText& value) {
  const PolicyKey key(policy);
  for (const wchar_t* name : key) {
    wchar_t text[registryTextCapacity];
    DWORD bytes = sizeof text;
    value.clear();
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.key(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) == ERROR_SUCCESS &&
        value.append(asUtf16(text))) {
      return true;
    }
  }
  return false;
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
    wchar_t text[registryTextCapacity];
    bytes = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.key(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) == ERROR_SUCCESS) {
      return asksForReversal(asUtf16(text));
    }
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
  if (!runtime.engine.append(folder) || !runtime.engine.appendPathElement(engineFile)) return pathTooLong;
  return isFile(runtime.engine) ? S_OK : runtimeNotFound;
}

// Reads the version folder an installed channel's updater recorded, machine-wide or per-user: the
// "EBWebView" value of its client state key. The "pv" value beside it under Clients is the updater's
// own record of the version, which the loader does not go by.
bool readVersionFolder(HKEY root, const ChannelInfo& channel, PathText& folder) {
  FixedText<128> key;
  if (!key.append(root == HKEY_LOCAL_MACHINE ? u"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
                                             : u"Software\\Microsoft\\EdgeUpdate\\ClientState\\") ||
      !key.append(channel.clientKey)) {
    return false;
  }
  wchar_t value[registryTextCapacity];
  DWORD bytes = sizeof value;
  folder.clear();
  return RegGetValueW(root, asWide(key.text()), L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &bytes) == ERROR_SUCCESS &&
         folder.append(asUtf16(value));
}

// A channel counts as installed in a scope when its version folder is recorded by its full path, is
// named for a usable version and holds the engine file: a half-removed installation must not hide a
// whole one further down the order. A relative record would name a folder from wherever the program
// was started, which is no place to load code from. The version is the folder's name, as it was
// recorded.
[[gnu::noinline]] bool findInstalled(HKEY root, const ChannelInfo& channel, Runtime& runtime) {
  PathText& engine = runtime.engine;
  if (!readVersionFolder(root, channel, engine) || !isAbsolutePath(engine.text())) return false;
  const std::u16string_view name = lastPathElement(engine.view());
  VersionText& version = runtime.version;
  version.clear();
  if (!isUsableRuntimeVersion(name.data()) || !version.append(name)) return false;
  if (channel.name && !(version.append(u' ') && version.append(channel.name))) return false;
  if (!engine.appendPathElement(engineFile) || !isFile(engine)) return false;
  runtime.kind = RuntimeKind::installed;
  return true;
}

// A fixed-version folder from group policy, the environment or the caller, in that order; else the
// installed channels that policy allows, in their order, each machine-wide before per-user.
[[gnu::noinline]] HRESULT findRuntime(const wchar_t* browserFolder, Runtime& runtime) {
  PathText setting;
  // An override that is set is never passed over, not even when it is too long to use. A policy value
  // too long to read, like an empty one, is no override.
  if (readPolicy(u"BrowserExecutableFolder", setting) && !setting.empty()) {
    return useFixedVersionFolder(setting.text(), runtime);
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
  const ChannelSet allowed = readPolicy(u"ReleaseChannels", setting) ? releaseChannels(setting.text()) : everyChannel;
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
  if (readPolicy(u"UserDataFolder", setting)) {
    return handOver(runtime, setting.empty() ? nullptr : asWide(setting.text()), options, handler);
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
  text.clear();
  if (!data || !versionFromResource(static_cast<const std::uint8_t*>(data), SizeofResource(image, found), version) ||
      !text.appendVersion(version)) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  return S_OK;
}

}  // namespace

extern "C" {

// Runs before any other code of the loader, so the stack guard is seeded here; a load the system can
// give no random value for is refused.
__attribute__((no_stack_protector)) BOOL WINAPI DllEntry(HINSTANCE, DWORD reason, LPVOID) {
  return reason != DLL_PROCESS_ATTACH || tessalune::seedStackGuard();
}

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
