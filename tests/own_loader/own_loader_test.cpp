// The loader the program carries, and our own loader's its exports called through the DLL itself:
// the loader's answers that the program's own start never asks for. A fake runtime is installed as the
// updater installs one: its pv and version folder in the registry, the engine file in that folder (the
// folders under a temporary folder of this process).
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "engine/carried_loader.h"
#include "tests/support/files.h"
#include "tests/support/wine_path.h"

namespace tessalune {
namespace {

namespace fs = std::filesystem;

using test::fromBuild;

const fs::path loaderDll = fromBuild(TESSALUNE_TEST_OWN_LOADER);
const fs::path carriedLoaderFile = fromBuild(TESSALUNE_TEST_CARRIED_LOADER);
const fs::path standinRuntimeDll = fromBuild(TESSALUNE_TEST_STANDIN_RUNTIME);

constexpr HRESULT runtimeNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

TEST(CarriedLoader, IsTheConfiguredLoaderWhole) {
  const std::vector<std::uint8_t> expected = test::readFileBytes(carriedLoaderFile);
  ASSERT_FALSE(expected.empty()) << carriedLoaderFile;
  const std::span<const std::uint8_t> image = carriedLoader();
  EXPECT_EQ(std::vector(image.begin(), image.end()), expected);
}

// The stack guard's offset in the loader's image, from its link's map: the guard's address less the
// image's base.
std::optional<std::uintptr_t> stackGuardOffset() {
  const std::string map = test::readFile(fromBuild(TESSALUNE_TEST_OWN_LOADER_MAP));
  const auto address = [&map](const std::string& symbol) -> std::optional<std::uintptr_t> {
    std::smatch found;
    if (!std::regex_search(map, found, std::regex("0x([0-9a-f]+) +" + symbol + "\\b"))) return std::nullopt;
    return std::stoull(found[1].str(), nullptr, 16);
  };
  const std::optional<std::uintptr_t> guard = address("__stack_chk_guard");
  const std::optional<std::uintptr_t> base = address("__image_base__");
  if (!guard || !base || *guard <= *base) return std::nullopt;
  return *guard - *base;
}

// Each load seeds the guard afresh, from the system's random numbers, at the entry point: neither
// the zero the image holds nor the value of an earlier load.
TEST(OwnLoaderStackGuard, IsSeededAtEachLoad) {
  const std::optional<std::uintptr_t> offset = stackGuardOffset();
  ASSERT_TRUE(offset) << "no __stack_chk_guard in " << TESSALUNE_TEST_OWN_LOADER_MAP;
  std::uintptr_t seen[2] = {};
  for (std::uintptr_t& guard : seen) {
    const HMODULE module = LoadLibraryExW(loaderDll.c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr) << loaderDll;
    std::memcpy(&guard, reinterpret_cast<const std::uint8_t*>(module) + *offset, sizeof guard);
    FreeLibrary(module);
    ASSERT_EQ(GetModuleHandleW(loaderDll.c_str()), nullptr) << "still loaded: the next load would not seed it";
  }
  EXPECT_NE(seen[0], 0u);
  EXPECT_NE(seen[1], 0u);
  EXPECT_NE(seen[0], seen[1]);
}

// The system's generator made to give nothing, in this process, for as long as it lives: its entry's
// code starts with "return FALSE" (xor eax, eax; ret), its own bytes put back at the end. Whatever
// imports it, the loader included, calls that code.
class NoRandomNumbers {
 public:
  NoRandomNumbers()
      : code_(reinterpret_cast<std::uint8_t*>(GetProcAddress(LoadLibraryW(L"advapi32.dll"), "SystemFunction036"))) {
    if (!code_ || !VirtualProtect(code_, sizeof saved_, PAGE_EXECUTE_READWRITE, &protection_)) {
      code_ = nullptr;
      return;
    }
    std::memcpy(saved_, code_, sizeof saved_);
    constexpr std::uint8_t returnFalse[] = {0x31, 0xC0, 0xC3};
    std::memcpy(code_, returnFalse, sizeof returnFalse);
    FlushInstructionCache(GetCurrentProcess(), code_, sizeof saved_);
  }
  ~NoRandomNumbers() {
    if (!code_) return;
    std::memcpy(code_, saved_, sizeof saved_);
    FlushInstructionCache(GetCurrentProcess(), code_, sizeof saved_);
    DWORD ignored = 0;
    VirtualProtect(code_, sizeof saved_, protection_, &ignored);
  }
  NoRandomNumbers(const NoRandomNumbers&) = delete;
  NoRandomNumbers& operator=(const NoRandomNumbers&) = delete;

  bool inForce() const { return code_ != nullptr; }

 private:
  std::uint8_t* code_;
  std::uint8_t saved_[3] = {};
  DWORD protection_ = 0;
};

// Without a seed for its guard the loader does not start: its entry refuses the load, and nothing of
// it stays mapped. Given one again, it loads.
TEST(OwnLoaderStackGuard, RefusesToLoadWithoutASeed) {
  {
    const NoRandomNumbers noRandom;
    ASSERT_TRUE(noRandom.inForce()) << "the system's generator could not be stopped";
    SetLastError(0);
    const HMODULE module = LoadLibraryExW(loaderDll.c_str(), nullptr, 0);
    const DWORD error = GetLastError();
    if (module) FreeLibrary(module);
    EXPECT_EQ(module, nullptr) << "loaded without a seed";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandleW(loaderDll.c_str()), nullptr);
  }
  const HMODULE module = LoadLibraryExW(loaderDll.c_str(), nullptr, 0);
  EXPECT_NE(module, nullptr);
  if (module) FreeLibrary(module);
}

enum class Scope { machine, user };

struct Install {
  Scope scope;
  const wchar_t* clientKey;
  const wchar_t* installFolder;  // below the scope's base folder
  const wchar_t* pv;
  bool engineFile = true;
};

constexpr const wchar_t* runtimeKey = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* betaKey = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* devKey = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr const wchar_t* runtimeFolder = L"Microsoft\\EdgeWebView\\Application";
constexpr const wchar_t* betaFolder = L"Microsoft\\Edge Beta\\Application";
constexpr const wchar_t* devFolder = L"Microsoft\\Edge Dev\\Application";

// Where a runtime must be for the loader, from this process's point of view.
class FakeInstallation {
 public:
  FakeInstallation()
      : root_(fs::temp_directory_path() / ("tessalune-fallback-" + std::to_string(GetCurrentProcessId()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "ProgramFilesX86");
    fs::create_directories(root_ / "LocalAppData");
    removeRegistry();
  }
  FakeInstallation(const FakeInstallation&) = delete;
  FakeInstallation& operator=(const FakeInstallation&) = delete;
  ~FakeInstallation() {
    removeRegistry();
    for (auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // As the updater leaves an installation: its version in the client key's pv, its version folder in
  // the client state's EBWebView value (which the loader goes by), the engine file in that folder.
  void add(const Install& install) {
    const bool machine = install.scope == Scope::machine;
    const std::wstring edgeUpdate =
        machine ? L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\" : L"Software\\Microsoft\\EdgeUpdate\\";
    const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const fs::path folder = root_ / (machine ? "ProgramFilesX86" : "LocalAppData") / install.installFolder / install.pv;
    setString(root, edgeUpdate + L"Clients\\" + install.clientKey, L"pv", install.pv);
    setString(root, edgeUpdate + L"ClientState\\" + install.clientKey, L"EBWebView", folder.wstring());
    if (install.engineFile) placeEngine(folder);
  }

  // A runtime folder as a fixed-version runtime is laid out: the engine file below EBWebView\x64.
  fs::path fixedVersionFolder(bool withEngine) {
    fs::path folder = root_ / (withEngine ? "FixedVersion" : "EmptyFixedVersion");
    fs::create_directories(folder);
    if (withEngine) placeEngine(folder);
    return folder;
  }

  void setVariable(const wchar_t* name, const wchar_t* value) {
    if (!saved_.contains(name)) {
      wchar_t buffer[32768];
      const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
      saved_[name] = length ? std::optional<std::wstring>(buffer) : std::nullopt;
    }
    SetEnvironmentVariableW(name, value);
  }

 private:
  static void placeEngine(const fs::path& versionFolder) {
    fs::create_directories(versionFolder / "EBWebView" / "x64");
    fs::copy_file(standinRuntimeDll, versionFolder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  }
  static void setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  static void removeRegistry() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
  }

  fs::path root_;
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

class OwnLoaderDll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    module = LoadLibraryExW(loaderDll.c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr) << loaderDll;
    for (const auto* name : {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                             L"WEBVIEW2_USER_DATA_FOLDER"}) {
      installation.setVariable(name, nullptr);
    }
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
    CoUninitialize();
  }

  template <class Function>
  Function* entry(const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }

  // The version string and result of GetAvailableCoreWebView2BrowserVersionString.
  std::pair<HRESULT, std::optional<std::wstring>> availableVersion(const wchar_t* browserFolder) {
    using Function = HRESULT STDAPICALLTYPE(PCWSTR, LPWSTR*);
    auto* const get = entry<Function>("GetAvailableCoreWebView2BrowserVersionString");
    if (!get) return {E_NOTIMPL, std::nullopt};
    LPWSTR version = reinterpret_cast<LPWSTR>(1);  // must be replaced, by a string or by null
    const HRESULT result = get(browserFolder, &version);
    std::optional<std::wstring> text;
    if (version) text = version;
    CoTaskMemFree(version);
    return {result, text};
  }

  HMODULE module = nullptr;
  FakeInstallation installation;
};

TEST_F(OwnLoaderDll, CompareBrowserVersionsAnswersThroughItsExport) {
  using Function = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, int*);
  auto* const compare = entry<Function>("CompareBrowserVersions");
  ASSERT_NE(compare, nullptr);
  const struct {
    const wchar_t *a, *b;
    HRESULT result;
    int order;
  } cases[] = {
      {L"120.0.2210.91", L"120.0.2210.91 beta", S_OK, 0}, {L"86.0.616.0", L"120.0.2210.91", S_OK, -1},
      {L"121.0.0.0 canary", L"120.0.2210.91", S_OK, 1},   {L"120.0.2210.91", nullptr, E_INVALIDARG, 42},
      {L"latest", L"120.0.2210.91", E_INVALIDARG, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : L"<null>") << L" vs " << (c.b ? c.b : L"<null>"));
    int order = 42;
    EXPECT_EQ(compare(c.a, c.b, &order), c.result);
    EXPECT_EQ(order, c.order);
  }
  EXPECT_EQ(compare(L"1.0", L"1.0", nullptr), E_POINTER);
}

struct VersionCase {
  const char* name;
  std::vector<Install> installs;
  enum class Folder { none, fixedVersion, emptyFixedVersion, edgeBrowser } folder = Folder::none;
  bool folderFromEnvironment = false;
  const wchar_t* channelPreference = nullptr;
  HRESULT result;
  const wchar_t* version;  // null: none handed back
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class AvailableVersion : public OwnLoaderDll, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AvailableVersion, NamesTheRuntimeTheLoaderWouldUse) {
  const VersionCase& c = GetParam();
  for (const Install& install : c.installs) installation.add(install);
  std::wstring folder;
  switch (c.folder) {
    case VersionCase::Folder::none: break;
    case VersionCase::Folder::fixedVersion: folder = installation.fixedVersionFolder(true).wstring(); break;
    case VersionCase::Folder::emptyFixedVersion: folder = installation.fixedVersionFolder(false).wstring(); break;
    case VersionCase::Folder::edgeBrowser:
      folder = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91";
      break;
  }
  if (c.folderFromEnvironment) installation.setVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
  if (c.channelPreference) installation.setVariable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.channelPreference);
  // A folder from the environment wins over the caller's: the caller here names an empty one.
  const std::wstring callerFolder = c.folderFromEnvironment ? installation.fixedVersionFolder(false).wstring() : folder;

  const auto [result, version] = availableVersion(callerFolder.empty() ? nullptr : callerFolder.c_str());
  EXPECT_EQ(result, c.result) << std::hex << result;
  EXPECT_EQ(version, c.version ? std::optional<std::wstring>(c.version) : std::nullopt);
}

using Folder = VersionCase::Folder;

// The cases keep their hand layout: clang-format would give each field of a case with several
// installs a line of its own.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runtimes, AvailableVersion,
    ::testing::Values(
        VersionCase{"NothingInstalled", {}, Folder::none, false, nullptr, runtimeNotFound, nullptr},
        VersionCase{"MachineWideRuntime",
                    {{Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"}},
                    Folder::none, false, nullptr, S_OK, L"120.0.2210.91"},
        VersionCase{"MachineWideBeforePerUser",
                    {{Scope::user, runtimeKey, runtimeFolder, L"121.0.2277.4"},
                     {Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"}},
                    Folder::none, false, nullptr, S_OK, L"120.0.2210.91"},
        VersionCase{"BetaChannelCarriesItsName",
                    {{Scope::user, betaKey, betaFolder, L"121.0.2277.4"}},
                    Folder::none, false, nullptr, S_OK, L"121.0.2277.4 beta"},
        VersionCase{"RuntimeBeforeBeta",
                    {{Scope::user, betaKey, betaFolder, L"121.0.2277.4"},
                     {Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"}},
                    Folder::none, false, L"0", S_OK, L"120.0.2210.91"},
        VersionCase{"PreferenceReversesTheChannels",
                    {{Scope::user, betaKey, betaFolder, L"121.0.2277.4"},
                     {Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"}},
                    Folder::none, false, L"1", S_OK, L"121.0.2277.4 beta"},
        VersionCase{"TooOldOrUnfinishedRuntimesAreSkipped",
                    {{Scope::machine, runtimeKey, runtimeFolder, L"86.0.615.0"},
                     {Scope::user, runtimeKey, runtimeFolder, L"120.0.2210.91", false},
                     {Scope::machine, devKey, devFolder, L"122.0.2300.0"}},
                    Folder::none, false, nullptr, S_OK, L"122.0.2300.0 dev"},
        VersionCase{"FixedVersionFolderGivesItsFileVersion", {}, Folder::fixedVersion, false, nullptr, S_OK,
                    L"120.0.2210.91"},
        VersionCase{"FixedVersionFolderWithoutTheEngine",
                    {{Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"}},
                    Folder::emptyFixedVersion, false, nullptr, runtimeNotFound, nullptr},
        VersionCase{"FolderFromTheEnvironmentWins", {}, Folder::fixedVersion, true, nullptr, S_OK, L"120.0.2210.91"},
        VersionCase{"EdgeBrowserFolderIsRefused", {}, Folder::edgeBrowser, false, nullptr,
                    HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), nullptr}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// Counts what a loader does to the handler it is given.
struct CountingHandler {
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(CountingHandler*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(CountingHandler*);
    ULONG(STDMETHODCALLTYPE* Release)(CountingHandler*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(CountingHandler*, HRESULT, IUnknown*);
  };
  static HRESULT STDMETHODCALLTYPE queryInterface(CountingHandler* self, REFIID, void** out) {
    ++self->calls;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(CountingHandler* self) { return ++self->calls, 1; }
  static ULONG STDMETHODCALLTYPE release(CountingHandler* self) { return ++self->calls, 1; }
  static HRESULT STDMETHODCALLTYPE invoke(CountingHandler* self, HRESULT, IUnknown*) { return ++self->calls, S_OK; }
  static constexpr Vtbl table{&queryInterface, &addRef, &release, &invoke};

  const Vtbl* vtbl = &table;
  int calls = 0;
};

TEST_F(OwnLoaderDll, EnvironmentRequestsThatCannotStartLeaveTheHandlerAlone) {
  using WithOptions = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, IUnknown*, CountingHandler*);
  using WithoutOptions = HRESULT STDAPICALLTYPE(CountingHandler*);
  auto* const withOptions = entry<WithOptions>("CreateCoreWebView2EnvironmentWithOptions");
  auto* const withoutOptions = entry<WithoutOptions>("CreateCoreWebView2Environment");
  ASSERT_TRUE(withOptions && withoutOptions);

  // A runtime is there: only the missing handler stops the request.
  installation.add({Scope::machine, runtimeKey, runtimeFolder, L"120.0.2210.91"});
  EXPECT_EQ(withOptions(nullptr, L"C:\\profile", nullptr, nullptr), E_POINTER);
  EXPECT_EQ(withoutOptions(nullptr), E_POINTER);

  CountingHandler handler;
  const std::wstring emptyFolder = installation.fixedVersionFolder(false).wstring();
  EXPECT_EQ(withOptions(emptyFolder.c_str(), L"C:\\profile", nullptr, &handler), runtimeNotFound);
  EXPECT_EQ(withOptions(L"D:\\Microsoft\\Edge\\Application", L"C:\\profile", nullptr, &handler),
            HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(handler.calls, 0);
}

}  // namespace
}  // namespace tessalune
