// Our own loader held to Microsoft's. Each row lays out an installation in the Wine prefix (the
// EdgeUpdate registry values, the runtime folders with the stand-in engine as their engine file,
// group-policy values, environment variables), runs the driver once through each loader, and sums up
// what came back: every result code and version text, which engine file was loaded and what was
// handed to it, and what the completion handler got. The row's expectation is what Microsoft's loader
// does; ours must do the same, or the row names what ours does instead, a difference docs/loader.md lists
// with its reason. Where Microsoft's loader has not been restored, ours is still held to the table.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/standin/json_line.h"
#include "tests/support/files.h"
#include "tests/support/json_object.h"
#include "tests/support/programs.h"
#include "tests/support/wine_path.h"

namespace tessalune {
namespace {

namespace fs = std::filesystem;
using test::fromBuild;
using test::JsonObject;

const fs::path driverProgram = fromBuild(TESSALUNE_CONFORMANCE_DRIVER);
const fs::path ownLoader = fromBuild(TESSALUNE_CONFORMANCE_OWN_LOADER);
const fs::path microsoftLoader = fromBuild(TESSALUNE_CONFORMANCE_MICROSOFT_LOADER);
const fs::path standinRuntime = fromBuild(TESSALUNE_CONFORMANCE_STANDIN_RUNTIME);
constexpr bool microsoftLoaderRestored = TESSALUNE_CONFORMANCE_SDK_FOUND;
constexpr const char* microsoftLoaderMissing = TESSALUNE_CONFORMANCE_SDK_MISSING_REASON;

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

// The prefix's folders the loaders look in, and this suite's scratch folder. Texts the loaders hand
// back name them by placeholder, so that the table reads the same on every machine.
//
// "<detour:N>" makes the text it is in N characters long with a detour into a folder and back out
// ("\____\.."), so that a folder's text can reach any length and still name the same folder;
// handed back, it reads "<detour>". <scratch-from-root> names <scratch> from its drive's root.
struct Places {
  std::wstring machine = knownFolder(FOLDERID_ProgramFilesX86);
  std::wstring user = knownFolder(FOLDERID_LocalAppData);
  std::wstring scratch = (fs::temp_directory_path() / "tessalune-conformance").wstring();

  std::wstring expand(std::wstring text) const {
    for (const auto& [placeholder, place] : pairs()) {
      for (std::size_t at = text.find(placeholder); at != std::wstring::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), place);
        at += place.size();
      }
    }
    static constexpr std::wstring_view detour = L"<detour:";
    if (const std::size_t at = text.find(detour); at != std::wstring::npos) {
      const std::size_t end = text.find(L'>', at);
      const std::size_t length = std::stoul(text.substr(at + detour.size(), end - at - detour.size()));
      text.erase(at, end + 1 - at);
      constexpr std::size_t around = 4;  // "\" before the filler, "\.." after it
      EXPECT_GT(length, text.size() + around) << "no room for a detour in " << standin::toUtf8(text);
      text.insert(at, L"\\" + std::wstring(length - text.size() - around, L'_') + L"\\..");
    }
    return text;
  }
  std::string shorten(std::string text) const {
    for (const auto& [placeholder, place] : pairs()) {
      const std::string from = standin::toUtf8(place);
      const std::string to = standin::toUtf8(placeholder);
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    for (std::size_t at = text.find("\\____"); at != std::string::npos; at = text.find("\\____", at)) {
      const std::size_t end = text.find("\\..", at + 1);
      if (end == std::string::npos) break;
      text.replace(at, end + 3 - at, "<detour>");
    }
    return text;
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> pairs() const {
    return {{L"<scratch>", scratch},
            {L"<machine>", machine},
            {L"<user>", user},
            {L"<version-tail>", std::wstring(100, L'v')},
            {L"<scratch-from-root>", scratch.substr(scratch.find(L'\\'))}};
  }
};

const Places& places() {
  static const Places instance;
  return instance;
}

enum class Scope { machine, user };
enum class Channel { runtime, beta, dev, canary, internal, edge };

// Where the updater records and installs each channel, as Microsoft documents it. This suite's own
// copy, kept apart from our loader's table (own_loader/channels.cpp) and from the other
// tests' on purpose: a wrong key or folder in the loader must show as a row that differs here, not
// be agreed with by a table the two share.
struct ChannelPlace {
  const wchar_t* clientKey;
  const wchar_t* installFolder;  // below the scope's folder
};

ChannelPlace placeOf(Channel channel) {
  switch (channel) {
    case Channel::runtime: return {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"Microsoft\\EdgeWebView\\Application"};
    case Channel::beta: return {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"Microsoft\\Edge Beta\\Application"};
    case Channel::dev: return {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"Microsoft\\Edge Dev\\Application"};
    case Channel::canary: return {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"Microsoft\\Edge SxS\\Application"};
    case Channel::internal:
      return {L"{BE59E8FD-089A-411B-A3B0-051D9E417818}", L"Microsoft\\Edge Internal\\Application"};
    case Channel::edge: return {L"{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}", L"Microsoft\\Edge\\Application"};
  }
  return {};
}

// What an installation leaves behind. A whole one has its version in the client key's pv, its version
// folder in the client state's EBWebView value, and the engine file in that folder.
enum class Left { whole, noEngineFile, noVersionFolder, pvOnly, stateOnly };

struct Install {
  Scope scope;
  Channel channel;
  const wchar_t* version;  // the version folder's name
  Left left = Left::whole;
  const wchar_t* pv = nullptr;  // when it is not the folder's name
  // Where the version folder is, when not where the updater installs the channel.
  const wchar_t* folder = nullptr;
  // The EBWebView value, when it is not the version folder's full path. A relative one names the
  // folder from the current folder, which is <scratch> for the driver.
  const wchar_t* recorded = nullptr;
};

struct Variable {
  const wchar_t* name;
  const wchar_t* value;
};

// A group-policy value: under Software\Policies\Microsoft\Edge\WebView2\<policy>, a value named for the
// program (or "*" for every program).
struct Policy {
  HKEY root;
  const wchar_t* policy;
  const wchar_t* program;
  DWORD type;
  const wchar_t* text = nullptr;  // REG_SZ
  DWORD number = 0;               // REG_DWORD
};

struct Row {
  const char* name = "";
  std::vector<Install> installs{};
  std::vector<Variable> environment{};
  std::vector<Policy> policies{};
  const wchar_t* browserFolder = nullptr;
  const wchar_t* userDataFolder = L"<scratch>\\profile";
  const wchar_t* apartment = L"sta";
  bool options = false;        // an options object that offers nothing but IUnknown
  const char* expected = "";   // what Microsoft's loader gives
  const char* ours = nullptr;  // a known difference: what ours gives instead
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr const wchar_t* edgeUpdateKeys[] = {L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate",
                                             L"Software\\Microsoft\\EdgeUpdate"};
constexpr const wchar_t* policiesKey = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
constexpr const wchar_t* engineFile = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

void setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Everything a row lays out in the prefix, removed again when it goes, whether or not the row passed;
// what an earlier run left behind by crashing is removed before anything is laid out.
class Layout {
 public:
  explicit Layout(const Row& row) {
    clean();
    fs::create_directories(places().scratch);
    createdFolders_.push_back(places().scratch);
    for (const Install& install : row.installs) add(install);
    for (const Policy& policy : row.policies) add(policy);
    // Folders a row may pass or point at: a fixed-version runtime, the same without its engine file,
    // and a file where a folder should be.
    placeEngine(places().scratch + L"\\fixed");
    fs::create_directories(places().scratch + L"\\empty");
    std::ofstream(fs::path(places().scratch + L"\\file")) << "not a folder";
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() { clean(); }

 private:
  void clean() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, edgeUpdateKeys[0]);
    RegDeleteTreeW(HKEY_CURRENT_USER, edgeUpdateKeys[1]);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      RegDeleteTreeW(root, policiesKey);
      RegDeleteKeyW(root, L"Software\\Policies\\Microsoft\\Edge");  // only when nothing else is in it
    }
    std::error_code ignored;
    for (const auto& folder : createdFolders_) fs::remove_all(folder, ignored);
    createdFolders_.clear();
    fs::remove_all(places().scratch, ignored);
  }

  // Creates the folder, remembering the outermost one that was not there before.
  void createFolder(const fs::path& folder) {
    fs::path outermost;
    for (fs::path at = folder; !at.empty() && !fs::exists(at) && at != at.parent_path(); at = at.parent_path()) {
      outermost = at;
    }
    if (!outermost.empty()) createdFolders_.push_back(outermost);
    fs::create_directories(folder);
  }

  void placeEngine(const std::wstring& versionFolder) {
    createFolder(fs::path(versionFolder) / "EBWebView" / "x64");
    fs::copy_file(standinRuntime, fs::path(versionFolder) / engineFile, fs::copy_options::overwrite_existing);
  }

  void add(const Install& install) {
    const bool machine = install.scope == Scope::machine;
    const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const ChannelPlace place = placeOf(install.channel);
    const std::wstring version = places().expand(install.version);
    const std::wstring folder =
        install.folder ? places().expand(install.folder)
                       : (machine ? places().machine : places().user) + L"\\" + place.installFolder + L"\\" + version;
    const std::wstring edgeUpdate = std::wstring(edgeUpdateKeys[machine ? 0 : 1]);
    if (install.left != Left::stateOnly) {
      setString(root, edgeUpdate + L"\\Clients\\" + place.clientKey, L"pv", install.pv ? install.pv : version);
    }
    if (install.left != Left::pvOnly) {
      setString(root, edgeUpdate + L"\\ClientState\\" + place.clientKey, L"EBWebView",
                install.recorded ? places().expand(install.recorded) : folder);
    }
    if (install.left == Left::noVersionFolder) return;
    if (install.left == Left::noEngineFile) {
      createFolder(folder);
    } else {
      placeEngine(folder);
    }
  }

  void add(const Policy& policy) {
    const std::wstring key = std::wstring(policiesKey) + L"\\" + policy.policy;
    if (policy.type == REG_DWORD) {
      ASSERT_EQ(RegSetKeyValueW(policy.root, key.c_str(), policy.program, REG_DWORD, &policy.number, sizeof(DWORD)),
                ERROR_SUCCESS);
    } else {
      setString(policy.root, key, policy.program, places().expand(policy.text));
    }
  }

  std::vector<fs::path> createdFolders_;
};

std::vector<JsonObject> jsonLines(const std::string& text) {
  std::vector<JsonObject> lines;
  for (const std::string& line : test::splitLines(text)) {
    if (auto object = test::parseJsonObject(line)) lines.push_back(std::move(*object));
  }
  return lines;
}

// This process's environment without the loaders' variables, with the row's and the stand-in's.
std::wstring childEnvironment(const std::vector<Variable>& variables, const fs::path& trace) {
  std::wstring block;
  const LPWCH own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    if (_wcsnicmp(entry, L"WEBVIEW2_", 9) == 0 || _wcsnicmp(entry, L"TESSALUNE_STANDIN_", 18) == 0) continue;
    block.append(text).push_back(L'\0');
  }
  FreeEnvironmentStringsW(own);
  for (const Variable& variable : variables) {
    block.append(variable.name).append(L"=").append(places().expand(variable.value)).push_back(L'\0');
  }
  block.append(L"TESSALUNE_STANDIN_TRACE=").append(trace.wstring()).push_back(L'\0');
  return block;
}

struct Run {
  std::string output;  // the driver's
  std::string trace;   // the stand-in engine's
};

// One driver process; its standard output and the stand-in's trace come back whole.
Run runDriver(const fs::path& loader, const std::vector<std::wstring>& arguments,
              const std::vector<Variable>& variables = {}) {
  const fs::path outputFile = places().scratch + L"\\driver.out";
  const fs::path traceFile = places().scratch + L"\\standin.trace";
  fs::remove(outputFile);
  fs::remove(traceFile);
  std::vector<std::wstring> line{driverProgram.wstring(), loader.wstring()};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const std::wstring commandLine = test::commandLine(line);

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  const test::ChildEnd end = test::runProgram({.commandLine = commandLine,
                                               .workingFolder = places().scratch,
                                               .environment = childEnvironment(variables, traceFile),
                                               .standardOutput = output,
                                               .boundMs = 60'000});
  CloseHandle(output);
  EXPECT_TRUE(end.started) << "cannot start " << driverProgram << ": error " << end.startError;
  if (!end.started) return {};
  if (!end.inTime) ADD_FAILURE() << "the driver did not end within a minute: " << standin::toUtf8(commandLine);
  return {test::readFile(outputFile), test::readFile(traceFile)};
}

std::string orNull(const std::optional<std::string>& text) { return text ? '"' + *text + '"' : "null"; }

// One line for everything a request through the loader showed, paths by their placeholders.
std::string summary(const Run& run) {
  std::vector<std::string> parts;
  for (const JsonObject& line : jsonLines(run.output)) {
    const std::string call = line.text("call").value_or("?");
    if (line.flag("missing").value_or(false)) {
      parts.push_back(call + " not exported");
    } else if (call == "GetAvailableCoreWebView2BrowserVersionString") {
      parts.push_back("version " + line.text("result").value_or("?") + " " + orNull(line.text("version")));
    } else if (call == "CreateCoreWebView2EnvironmentWithOptions") {
      parts.push_back("create " + line.text("result").value_or("?"));
      for (const JsonObject& traced : jsonLines(run.trace)) {
        // The driver lets go of what it was handed when it is done with it: that is not the loader's.
        if (traced.text("call") == "environmentCompleted" || traced.text("call") == "environmentDestroyed") continue;
        std::string engine = traced.text("module").value_or("?");
        if (const std::string suffix = standin::toUtf8(std::wstring(L"\\") + engineFile); engine.ends_with(suffix)) {
          engine.resize(engine.size() - suffix.size());
        }
        parts.push_back("engine " + traced.text("call").value_or("?") + " in " + engine +
                        " check=" + (traced.flag("checkRunningInstance").value_or(false) ? "true" : "false") +
                        " kind=" + std::to_string(traced.number("runtimeKind").value_or(-1)) +
                        " userData=" + orNull(traced.text("userDataFolder")) +
                        " options=" + (traced.isNull("environmentOptions") ? "null" : "given"));
      }
    } else if (call == "handler") {
      parts.push_back("handler " + line.text("errorCode").value_or("?") +
                      (line.flag("environment").value_or(false) ? " environment" : " null") +
                      (line.flag("sameThread").value_or(false) ? "" : " on another thread"));
    } else if (call == "end") {
      if (line.number("handlerCalls") == 0) parts.push_back("no handler");
    } else if (call == "CoInitializeEx" || call == "LoadLibraryExW") {
      parts.push_back(call + " failed");
    }
  }
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " | ") + part;
  return places().shorten(text);
}

std::string summary(const fs::path& loader, const Row& row) {
  const std::wstring folder = row.browserFolder ? places().expand(row.browserFolder) : L"<null>";
  const std::wstring userData = row.userDataFolder ? places().expand(row.userDataFolder) : L"<null>";
  std::vector<std::wstring> arguments{L"create", folder, userData, row.apartment};
  if (row.options) arguments.emplace_back(L"options");
  return summary(runDriver(loader, arguments, row.environment));
}

class Conformance : public ::testing::TestWithParam<Row> {};

TEST_P(Conformance, OwnLoaderDoesWhatMicrosoftsDoes) {
  const Row& row = GetParam();
  const Layout layout(row);
  EXPECT_EQ(summary(ownLoader, row), row.ours ? row.ours : row.expected) << "through our loader";
  if (!microsoftLoaderRestored) GTEST_SKIP() << "Microsoft's loader not compared: " << microsoftLoaderMissing;
  EXPECT_EQ(summary(microsoftLoader, row), row.expected) << "through Microsoft's loader";
}

constexpr const wchar_t* stable = L"120.0.2210.91";
constexpr const wchar_t* newer = L"121.0.2277.4";
constexpr const wchar_t* program = L"loader_driver.exe";
constexpr Scope machine = Scope::machine;
constexpr Scope user = Scope::user;

// "1" and spaces, a character longer than Microsoft's loader reads a policy value: read, it would be
// a list of the Beta channel alone, or a reversed search order.
const std::wstring oneThenSpaces260 = L"1" + std::wstring(259, L' ');

// The table keeps its hand layout: one row a few lines, expectations on lines of their own.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, Conformance, ::testing::Values(
  Row{.name = "NothingInstalled",
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "RuntimeMachineWide", .installs = {{machine, Channel::runtime, stable}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "RuntimePerUser", .installs = {{user, Channel::runtime, stable}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "RuntimeMachineWideAndPerUser",
      .installs = {{user, Channel::runtime, newer}, {machine, Channel::runtime, stable}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "BetaAlone", .installs = {{user, Channel::beta, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "DevAlone", .installs = {{machine, Channel::dev, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4 dev\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\Edge Dev\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "CanaryAlone", .installs = {{user, Channel::canary, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4 canary\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge SxS\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "InternalAlone", .installs = {{user, Channel::internal, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4 internal\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Internal\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PreviewChannelsTogether",
      .installs = {{user, Channel::canary, L"123.0.1.0"}, {machine, Channel::dev, L"122.0.1.0"},
                   {user, Channel::beta, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "RuntimeBeforePreviews",
      .installs = {{user, Channel::beta, newer}, {user, Channel::runtime, stable}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PvEmpty", .installs = {{machine, Channel::runtime, stable, Left::whole, L""}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PvZero", .installs = {{machine, Channel::runtime, stable, Left::whole, L"0.0.0.0"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PvMalformed", .installs = {{machine, Channel::runtime, stable, Left::whole, L"120.0.x"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PvWithoutState", .installs = {{machine, Channel::runtime, stable, Left::pvOnly}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "StateWithoutPv", .installs = {{machine, Channel::runtime, stable, Left::stateOnly}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionZero", .installs = {{machine, Channel::runtime, L"0.0.0.0"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "VersionMalformed", .installs = {{machine, Channel::runtime, L"120.0.x.91"}},
      .expected = "version 0x00000000 \"120.0.x.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.x.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionOfTwoParts", .installs = {{machine, Channel::runtime, L"120.0"}},
      .expected = "version 0x00000000 \"120.0\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionOlderThanAccepted", .installs = {{machine, Channel::runtime, L"86.0.615.0"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "VersionOldestAccepted", .installs = {{machine, Channel::runtime, L"86.0.616.0"}},
      .expected = "version 0x00000000 \"86.0.616.0\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\86.0.616.0 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionVeryOld", .installs = {{machine, Channel::runtime, L"1.0.0.0"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "VersionNewerThanLoader", .installs = {{machine, Channel::runtime, L"999.0.0.0"}},
      .expected = "version 0x00000000 \"999.0.0.0\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\999.0.0.0 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "OldMachineWideBeforeNewPerUser",
      .installs = {{machine, Channel::runtime, L"86.0.615.0"}, {user, Channel::runtime, stable}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionFolderMissing",
      .installs = {{machine, Channel::runtime, stable, Left::noVersionFolder}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "EngineFileMissing", .installs = {{machine, Channel::runtime, stable, Left::noEngineFile}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "EngineFileMissingBeforeWholePerUser",
      .installs = {{machine, Channel::runtime, stable, Left::noEngineFile}, {user, Channel::runtime, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "StableEdgeAlone", .installs = {{machine, Channel::edge, stable}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  // Known difference: a version folder recorded by a relative path. Microsoft's loader resolves one
  // with a separator in it against the current folder and loads the engine file from there; ours
  // passes over it as over a missing runtime, and the search goes on. A bare folder name it passes
  // over too.
  Row{.name = "VersionFolderRelative",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\runtimes\\120.0.2210.91",
                    .recorded = L"runtimes\\120.0.2210.91"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\runtimes\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "VersionFolderFromTheDrivesRoot",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\120.0.2210.91",
                    .recorded = L"<scratch-from-root>\\120.0.2210.91"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "VersionFolderRelativeBeforeWholePerUser",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\runtimes\\120.0.2210.91",
                    .recorded = L"runtimes\\120.0.2210.91"}, {user, Channel::runtime, newer}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\runtimes\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"121.0.2277.4\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionFolderRelativeBeforeBeta",
      .installs = {{.scope = user, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\runtimes\\120.0.2210.91",
                    .recorded = L"runtimes\\120.0.2210.91"}, {user, Channel::beta, newer}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\runtimes\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionFolderJustAName",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\120.0.2210.91",
                    .recorded = L"120.0.2210.91"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  // Microsoft's loader reads a text from the registry into MAX_PATH characters and takes a longer one
  // for none; ours alike. A version folder's name has no bound of its own.
  Row{.name = "VersionFolderRecordLongestRead",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\120.0.2210.91",
                    .recorded = L"<scratch><detour:259>\\120.0.2210.91"}, {user, Channel::runtime, newer}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionFolderRecordTooLongToRead",
      .installs = {{.scope = machine, .channel = Channel::runtime, .version = stable, .folder = L"<scratch>\\120.0.2210.91",
                    .recorded = L"<scratch><detour:260>\\120.0.2210.91"}, {user, Channel::runtime, newer}},
      .expected = "version 0x00000000 \"121.0.2277.4\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "VersionFolderNameLong", .installs = {{user, Channel::internal, L"120.0.2210.91<version-tail>"}},
      .expected = "version 0x00000000 \"120.0.2210.91<version-tail> internal\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Internal\\Application\\120.0.2210.91<version-tail> check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  // Known differences: Microsoft documents WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, WEBVIEW2_USER_DATA_FOLDER and
  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE as the loader's overrides; its loader here acts on none of them.
  // Ours keeps acting on them, after group policy (docs/loader.md, "Our loader against Microsoft's").
  Row{.name = "EnvironmentBrowserFolder", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentBrowserFolderWithoutEngine", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"<scratch>\\empty"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "EnvironmentBrowserFolderOverCallers",
      .environment = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"<scratch>\\fixed"}}, .browserFolder = L"<scratch>\\empty",
      .expected = "version 0x80070002 null | create 0x80070002 | no handler",
      .ours = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentUserDataFolder", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_USER_DATA_FOLDER", L"<scratch>\\environment-profile"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\environment-profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentChannelPreference",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentChannelPreferenceUnusable",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"yes"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentChannelSearchKind",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentReleaseChannels",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_RELEASE_CHANNELS", L"1"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "EnvironmentAdditionalArguments", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=de"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  // Known difference: a variable longer than our paths hold is refused with ERROR_FILENAME_EXCED_RANGE.
  Row{.name = "EnvironmentBrowserFolderLong", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"<scratch><detour:1100>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x800700ce null | create 0x800700ce | no handler"},
  Row{.name = "EnvironmentUserDataFolderLong", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_USER_DATA_FOLDER", L"<scratch><detour:1100>\\environment-profile"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x00000000 \"120.0.2210.91\" | create 0x800700ce | no handler"},
  Row{.name = "BrowserFolderArgument", .installs = {{machine, Channel::runtime, stable}},
      .browserFolder = L"<scratch>\\fixed",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "BrowserFolderArgumentWithoutEngine", .installs = {{machine, Channel::runtime, stable}},
      .browserFolder = L"<scratch>\\empty",
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "BrowserFolderArgumentEmpty", .installs = {{machine, Channel::runtime, stable}},
      .browserFolder = L"",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "BrowserFolderArgumentRelative", .browserFolder = L"fixed",
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  // Known difference: a caller's folder longer than our paths hold is refused with
  // ERROR_FILENAME_EXCED_RANGE; Microsoft's loader, under Wine, takes it. A user-data folder is handed
  // over as given, whatever its length.
  Row{.name = "BrowserFolderArgumentLong", .installs = {{machine, Channel::runtime, stable}},
      .browserFolder = L"<scratch><detour:1100>\\fixed",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x800700ce null | create 0x800700ce | no handler"},
  Row{.name = "UserDataFolderArgumentLong", .installs = {{machine, Channel::runtime, stable}},
      .userDataFolder = L"<scratch><detour:1100>\\profile",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch><detour>\\profile\" options=null | handler 0x00000000 environment"},
  // Known difference: Microsoft documents ERROR_NOT_SUPPORTED for a folder of the stable Edge browser;
  // its loader here takes such a folder by its path like any other. Ours keeps refusing it.
  Row{.name = "BrowserFolderInEdgesOwn", .installs = {{machine, Channel::edge, stable}},
      .browserFolder = L"<machine>\\Microsoft\\Edge\\Application\\120.0.2210.91",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\Edge\\Application\\120.0.2210.91 check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment",
      .ours = "version 0x80070032 null | create 0x80070032 | no handler"},
  Row{.name = "UserDataFolderUnderAFile", .installs = {{machine, Channel::runtime, stable}},
      .userDataFolder = L"<scratch>\\file\\profile",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\file\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "UserDataFolderNull", .installs = {{machine, Channel::runtime, stable}},
      .userDataFolder = nullptr,
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=null options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolder", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderForEveryProgram", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderForAnotherProgram", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"other.exe", REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderPerUser", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_CURRENT_USER, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderWithoutEngine", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\empty"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "PolicyUserDataFolder", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"UserDataFolder", program, REG_SZ, L"<scratch>\\policy-profile"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\policy-profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelPreference",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", program, REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelPreferenceAsText",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", program, REG_SZ, L"1"}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelSearchKind",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannels",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"1"}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyDowngradeVersion", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"DowngradeVersion", program, REG_SZ, L"100.0.0.0"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderOverCallers",
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\fixed"}},
      .browserFolder = L"<scratch>\\empty",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderOverEnvironment",
      .environment = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"<scratch>\\empty"}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyForTheProgramOverEveryProgram", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", REG_SZ, L"<scratch>\\empty"},
                   {HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderRelative", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"fixed"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "PolicyBrowserFolderEmpty", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L""}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyUserDataFolderOverEnvironment", .installs = {{machine, Channel::runtime, stable}},
      .environment = {{L"WEBVIEW2_USER_DATA_FOLDER", L"<scratch>\\environment-profile"}},
      .policies = {{HKEY_LOCAL_MACHINE, L"UserDataFolder", program, REG_SZ, L"<scratch>\\policy-profile"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\policy-profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyUserDataFolderEmpty", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"UserDataFolder", program, REG_SZ, L""}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=null options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelPreferenceZero",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", program, REG_DWORD, nullptr, 0}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelPreferenceTwo",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", program, REG_DWORD, nullptr, 2}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelPreferenceForEveryProgram",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", L"*", REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicySearchKindAndPreferenceTogether",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_DWORD, nullptr, 1},
                   {HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", program, REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelSearchKindAsText",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_SZ, L"1"}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelSearchKindTwo",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_DWORD, nullptr, 2}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsList",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable},
                   {machine, Channel::dev, L"122.0.1.0"}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"2,1"}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsWithSpaces",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable},
                   {machine, Channel::dev, L"122.0.1.0"}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L" 2 , 1"}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsNotInstalled",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"3"}},
      .expected = "version 0x80070002 null | create 0x80070002 | no handler"},
  Row{.name = "PolicyReleaseChannelsInternal",
      .installs = {{user, Channel::internal, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"4"}},
      .expected = "version 0x00000000 \"121.0.2277.4 internal\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Internal\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsEmpty",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L""}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsUnusable",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"beta"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsPartlyUnusable",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"1,x"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsOutOfRange",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"7,1"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsWithSearchKind",
      .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable},
                   {machine, Channel::dev, L"122.0.1.0"}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, L"0,1"},
                   {HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  // A policy value longer than Microsoft's loader reads (MAX_PATH characters, the terminator
  // included) is not there: for a value named for the program, the one for every program is read.
  Row{.name = "PolicyBrowserFolderLongestRead", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch><detour:259>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderTooLongToRead", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch><detour:260>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyBrowserFolderTooLongForTheProgram", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", program, REG_SZ, L"<scratch><detour:260>\\empty"},
                   {HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", REG_SZ, L"<scratch>\\fixed"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <scratch>\\fixed check=true kind=1 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyUserDataFolderTooLongToRead", .installs = {{machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"UserDataFolder", program, REG_SZ, L"<scratch><detour:260>\\policy-profile"}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyReleaseChannelsTooLongToRead", .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ReleaseChannels", program, REG_SZ, oneThenSpaces260.c_str()}},
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "PolicyChannelSearchKindTooLongForTheProgram", .installs = {{user, Channel::beta, newer}, {machine, Channel::runtime, stable}},
      .policies = {{HKEY_LOCAL_MACHINE, L"ChannelSearchKind", program, REG_SZ, oneThenSpaces260.c_str()},
                   {HKEY_LOCAL_MACHINE, L"ChannelSearchKind", L"*", REG_DWORD, nullptr, 1}},
      .expected = "version 0x00000000 \"121.0.2277.4 beta\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <user>\\Microsoft\\Edge Beta\\Application\\121.0.2277.4 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "OptionsGiven", .installs = {{machine, Channel::runtime, stable}}, .options = true,
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=given | handler 0x00000000 environment"},
  Row{.name = "ComNotInitialised", .installs = {{machine, Channel::runtime, stable}}, .apartment = L"none",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"},
  Row{.name = "ComMultithreaded", .installs = {{machine, Channel::runtime, stable}}, .apartment = L"mta",
      .expected = "version 0x00000000 \"120.0.2210.91\" | create 0x00000000 | engine CreateWebViewEnvironmentWithOptionsInternal in <machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 check=true kind=0 userData=\"<scratch>\\profile\" options=null | handler 0x00000000 environment"}),
  [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// clang-format off
// The answers of one driver run, a line each: "result", then the version text or the order.
std::vector<std::string> answers(const Run& run) {
  std::vector<std::string> lines;
  for (const JsonObject& line : jsonLines(run.output)) {
    std::string answer = line.text("result").value_or(line.flag("missing") ? "not exported" : "?");
    if (line.has("version")) answer += " " + orNull(line.text("version"));
    if (const auto order = line.number("order")) answer += " " + std::to_string(*order);
    lines.push_back(places().shorten(answer));
  }
  return lines;
}

struct Answer {
  const wchar_t* first;
  const wchar_t* second;  // unused for a version
  const char* expected;   // Microsoft's
  const char* ours = nullptr;
};

// Runs the table's inputs through one driver process per loader and holds each answer to the table.
void holdToTable(const std::vector<std::wstring>& arguments, const std::vector<Answer>& table) {
  std::vector<std::string> expected, ours;
  for (const Answer& answer : table) {
    expected.emplace_back(answer.expected);
    ours.emplace_back(answer.ours ? answer.ours : answer.expected);
  }
  EXPECT_EQ(answers(runDriver(ownLoader, arguments)), ours) << "through our loader";
  if (!microsoftLoaderRestored) GTEST_SKIP() << "Microsoft's loader not compared: " << microsoftLoaderMissing;
  EXPECT_EQ(answers(runDriver(microsoftLoader, arguments)), expected) << "through Microsoft's loader";
}

std::vector<std::wstring> withNulls(std::initializer_list<const wchar_t*> texts) {
  std::vector<std::wstring> arguments;
  for (const wchar_t* text : texts) arguments.emplace_back(text ? places().expand(text) : L"<null>");
  return arguments;
}

TEST(CompareBrowserVersions, AnswersAsMicrosoftsLoaderDoes) {
  const Layout layout(Row{});
  // clang-format off
  const std::vector<Answer> table = {
      {L"120.0.2210.91", L"120.0.2210.91 beta", "0x00000000 0"},
      {L"86.0.616.0", L"120.0.2210.91", "0x00000000 -1"},
      {L"121.0.0.0 canary", L"120.0", "0x00000000 1"},
      {L"01.02", L"1.2", "0x00000000 0"},
      {L"1.0 ", L"1.0", "0x00000000 0"},
      {L"1.0beta", L"1.0", "0x00000000 0"},
      {L"1.0.0.0x", L"1", "0x00000000 0"},
      {L"120.0.x.91", L"120.0.0.0", "0x00000000 0"},
      {L"120.0.x.91", L"120.0.0.91", "0x00000000 -1"},
      {L"1.2.3.4.5", L"1.2.3.4", "0x00000000 0"},
      {L"1..2", L"1.0.2", "0x00000000 -1"},
      {L"1.0.", L"1.0", "0x00000000 0"},
      {L"4294967295", L"1", "0x00000000 1"},
      {L"4294967296", L"1", "0x00000000 1"},
      {L"4294967296", L"4294967295", "0x00000000 0"},  // a part too large counts as the largest
      {L"", L"1.0", "0x80070057 42"},
      {nullptr, L"1.0", "0x80070057 42"},
      {L"1.0", nullptr, "0x80070057 42"},
      {nullptr, nullptr, "0x80070057 42"},
      {L" 1.0", L"1.0", "0x80070057 42"},
      {L"latest", L"1.0", "0x80070057 42"},
      {L"-1", L"1", "0x80070057 42"},
      {L"+1", L"1", "0x80070057 42"},
      {L".1", L"1", "0x80070057 42"},
  };
  // clang-format on
  std::vector<std::wstring> arguments{L"compare"};
  for (const Answer& answer : table) {
    for (auto& argument : withNulls({answer.first, answer.second})) arguments.push_back(std::move(argument));
  }
  holdToTable(arguments, table);
}

TEST(CompareBrowserVersions, WithoutAResultPointerIsAPointerError) {
  const Layout layout(Row{});
  holdToTable({L"compare-without-result"}, {{nullptr, nullptr, "0x80004003"}});
}

TEST(AvailableBrowserVersion, AnswersAsMicrosoftsLoaderDoes) {
  // A runtime installed, and the stable Edge browser beside it.
  const Layout layout(Row{.installs = {{machine, Channel::runtime, stable}, {machine, Channel::edge, newer}}});
  // clang-format off
  const std::vector<Answer> table = {
      {nullptr, nullptr, "0x00000000 \"120.0.2210.91\""},
      {L"", nullptr, "0x00000000 \"120.0.2210.91\""},
      {L"<scratch>\\fixed", nullptr, "0x00000000 \"120.0.2210.91\""},
      {L"<scratch>\\fixed\\", nullptr, "0x00000000 \"120.0.2210.91\""},
      {L"<scratch>\\empty", nullptr, "0x80070002 null"},
      {L"<scratch>\\missing", nullptr, "0x80070002 null"},
      {L"<scratch>\\file", nullptr, "0x80070002 null"},
      {L"fixed", nullptr, "0x80070002 null"},
      {L"<machine>\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", nullptr, "0x00000000 \"120.0.2210.91\""},
      // Known difference: ours refuses a folder of the stable Edge browser, as documented.
      {L"<machine>\\Microsoft\\Edge\\Application\\121.0.2277.4", nullptr, "0x00000000 \"120.0.2210.91\"",
       "0x80070032 null"},
  };
  // clang-format on
  std::vector<std::wstring> arguments{L"version"};
  for (const Answer& answer : table) arguments.push_back(withNulls({answer.first}).front());
  holdToTable(arguments, table);
}

TEST(AvailableBrowserVersion, WithoutAResultPointerIsAPointerError) {
  const Layout layout(Row{.installs = {{machine, Channel::runtime, stable}}});
  holdToTable({L"version-without-result"}, {{nullptr, nullptr, "0x80004003"}});
}

}  // namespace
}  // namespace tessalune
