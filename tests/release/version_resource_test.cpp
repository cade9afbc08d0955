// The version resource read back from the built files through Windows' own version functions, the
// way Explorer's Details tab and inventory tools read it. This program carries a resource made by
// the same recipe, with a company name full of what a resource script must escape: quotes, a
// backslash, accented letters, Chinese and an emoji.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "tests/support/programs.h"
#include "tests/support/wine_path.h"

namespace tessalune {
namespace {

// CMake hands the expected texts over as hexadecimal UTF-8, so that no quote or backslash in them
// has to survive a command line and a string literal.
std::wstring fromHexUtf8(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  const std::u16string wide = utf8ToUtf16(bytes);
  return {wide.begin(), wide.end()};
}

struct Expected {
  const char* name;
  std::wstring file;
  std::wstring company;
  std::wstring originalFilename;
};

std::vector<Expected> expectedFiles() {
  return {{"tessalune", test::fromBuild(TESSALUNE_TEST_PROGRAM).wstring(), fromHexUtf8(TESSALUNE_TEST_COMPANY_HEX),
           L"tessalune.exe"},
          {"escaped_company", test::ownProgramPath().wstring(), fromHexUtf8(TESSALUNE_TEST_OWN_COMPANY_HEX),
           L"version_resource_tests.exe"}};
}

class VersionResource : public ::testing::TestWithParam<Expected> {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(GetParam().file.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(GetParam().file.c_str(), 0, size, block.data()));
  }

  std::optional<std::wstring> text(const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr) return std::nullopt;
    // The length counts the terminating null where the resource has one.
    std::wstring result(static_cast<const wchar_t*>(value), length);
    while (!result.empty() && result.back() == L'\0') result.pop_back();
    return result;
  }

  template <typename T>
  const T* binary(const wchar_t* path, UINT* length = nullptr) {
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), path, &value, &size) || size < sizeof(T)) return nullptr;
    if (length != nullptr) *length = size;
    return static_cast<const T*>(value);
  }

  std::vector<std::uint8_t> block;
};

TEST_P(VersionResource, EveryTextFieldHoldsWhatTheBuildSettingsSay) {
  const std::wstring version = fromHexUtf8(TESSALUNE_TEST_VERSION_HEX);
  const Expected& expected = GetParam();
  EXPECT_EQ(text(L"CompanyName"), expected.company);
  EXPECT_EQ(text(L"FileDescription"), L"Tessalune");
  EXPECT_EQ(text(L"FileVersion"), version);
  EXPECT_EQ(text(L"InternalName"), L"tessalune");
  EXPECT_EQ(text(L"OriginalFilename"), expected.originalFilename);
  EXPECT_EQ(text(L"ProductName"), L"Tessalune");
  EXPECT_EQ(text(L"ProductVersion"), version);
}

TEST_P(VersionResource, TheBinaryVersionIsTheProjectsAndTheFileAnApplication) {
  const auto* fixed = binary<VS_FIXEDFILEINFO>(L"\\");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD major = TESSALUNE_TEST_VERSION_MAJOR, minor = TESSALUNE_TEST_VERSION_MINOR,
              patch = TESSALUNE_TEST_VERSION_PATCH;
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or patched flag";
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(VersionResource, TheOneTranslationIsUsEnglishInUnicode) {
  UINT length = 0;
  const auto* translation = binary<WORD>(L"\\VarFileInfo\\Translation", &length);
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
}

INSTANTIATE_TEST_SUITE_P(BuiltFiles, VersionResource, ::testing::ValuesIn(expectedFiles()),
                         [](const auto& file) { return std::string(file.param.name); });

// What the program carries besides its code: one version resource, in one language, and nothing else
// (no icon, no manifest: the program declares no DPI awareness on purpose).
struct ResourceListing {
  std::vector<std::wstring> types;
  std::vector<std::wstring> names;
  std::vector<WORD> languages;
};

std::wstring resourceId(const wchar_t* id) {
  return IS_INTRESOURCE(id) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(id)) : std::wstring(id);
}

BOOL CALLBACK addType(HMODULE, LPWSTR type, LONG_PTR listing) {
  reinterpret_cast<ResourceListing*>(listing)->types.push_back(resourceId(type));
  return TRUE;
}

BOOL CALLBACK addName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR listing) {
  reinterpret_cast<ResourceListing*>(listing)->names.push_back(resourceId(name));
  return TRUE;
}

BOOL CALLBACK addLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR listing) {
  reinterpret_cast<ResourceListing*>(listing)->languages.push_back(language);
  return TRUE;
}

TEST(ProgramResources, AreTheVersionResourceAlone) {
  // RT_VERSION is the narrow form in a build without UNICODE.
  const wchar_t* versionType = MAKEINTRESOURCEW(16);
  const std::wstring program = test::fromBuild(TESSALUNE_TEST_PROGRAM).wstring();
  HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << "error " << GetLastError();
  ResourceListing listing;
  const auto cookie = reinterpret_cast<LONG_PTR>(&listing);
  EnumResourceTypesW(image, addType, cookie);
  EnumResourceNamesW(image, versionType, addName, cookie);
  EnumResourceLanguagesW(image, versionType, MAKEINTRESOURCEW(VS_VERSION_INFO), addLanguage, cookie);
  EXPECT_EQ(listing.types, std::vector<std::wstring>{L"#16"});
  EXPECT_EQ(listing.names, std::vector<std::wstring>{L"#1"});
  EXPECT_EQ(listing.languages, std::vector<WORD>{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)});

  HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(VS_VERSION_INFO), versionType);
  ASSERT_NE(resource, nullptr);
  // The figure docs/building.md quotes.
  const DWORD size = SizeofResource(image, resource);
  RecordProperty("version_resource_bytes", static_cast<int>(size));
  std::printf("version resource: %lu bytes\n", static_cast<unsigned long>(size));
  EXPECT_GT(size, 0u);
  FreeLibrary(image);
}

}  // namespace
}  // namespace tessalune
