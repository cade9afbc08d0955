// Microsoft's own loader, a real image of Microsoft's compiler and runtime, mapped by a program that
// carries its thread-local start values in its own TLS template, as tessalune.exe does.
#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "mapper/mapper.h"
#include "mapper/pe_image.h"
#include "tests/mapper/mapping.h"

extern "C" {
// This program's TLS index, which the mapper gives the image.
extern ULONG _tls_index;  // NOLINT(bugprone-reserved-identifier)
}

namespace tessalune {
namespace {

using test::exported;
using test::get;
using test::Image;
using test::Layout;
using test::load;

using Compare = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPCWSTR, int*);
using Available = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPWSTR*);

class MicrosoftLoaderMapping : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TESSALUNE_MICROSOFT_LOADER_FOUND
    GTEST_SKIP() << "Microsoft's WebView2 SDK cannot be used: " << TESSALUNE_MICROSOFT_LOADER_MISSING;
#else
    image = test::readImage(L"microsoft-loader\\WebView2Loader.dll");
#endif
  }

  // What the image asks of its thread-local data: its template's bytes, where each thread's block starts.
  std::vector<std::uint8_t> startValues() const {
    const ImagePlan plan = std::get<ImagePlan>(planImage(image));
    const Layout layout(image);
    const std::size_t at = layout.fileOffset(image, plan.tls->templateRva);
    std::vector<std::uint8_t> values(image.begin() + static_cast<std::ptrdiff_t>(at),
                                     image.begin() + static_cast<std::ptrdiff_t>(at + plan.tls->templateSize));
    values.resize(values.size() + plan.tls->zeroFill);
    return values;
  }

  Image image;
};

// This thread's block at the program's index, read the way the image's code reads it.
const std::uint8_t* blockOfThisThread() {
  const std::uint8_t* const* blocks = nullptr;
  asm("movq %%gs:0x58, %0" : "=r"(blocks));
  return blocks[_tls_index];
}

// Two of its exports, answered from this thread.
std::tuple<HRESULT, int, HRESULT> ask(const Mapper& module) {
  int order = 0;
  LPWSTR version = nullptr;
  const HRESULT compared = exported<Compare>(module, "CompareBrowserVersions")(L"120.0.2210.91", L"121.0.0.0", &order);
  const HRESULT found = exported<Available>(module, "GetAvailableCoreWebView2BrowserVersionString")(nullptr, &version);
  if (version) CoTaskMemFree(version);
  return {compared, order, found};
}

// Mapped and run on the loading thread, an older thread and a newer one.
TEST_F(MicrosoftLoaderMapping, RunsOnEveryThread) {
  test::WaitingThread older;
  older.call([] {});
  const Mapper module = load(image);
  const auto onLoading = ask(module);
  EXPECT_EQ(std::get<0>(onLoading), S_OK);
  EXPECT_EQ(std::get<1>(onLoading), -1);
  const HRESULT found = std::get<2>(onLoading);
  EXPECT_TRUE(found == S_OK || found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << std::hex << found;
  decltype(ask(module)) onOlder, onNewer;
  older.call([&] { onOlder = ask(module); });
  test::onNewThread([&] { onNewer = ask(module); });
  EXPECT_EQ(onOlder, onLoading);
  EXPECT_EQ(onNewer, onLoading);

  // Its runtime replaced the default security cookie on its own, as it does wherever the system
  // loader has not.
  const ImagePlan plan = std::get<ImagePlan>(planImage(image));
  const auto* const base =
      reinterpret_cast<const std::uint8_t*>(exported<void (*)()>(module, "CompareBrowserVersions")) -
      std::get<std::uint32_t>(*findExport(plan.exports, "CompareBrowserVersions"));
  const Layout layout(image);
  const std::size_t config = layout.fileOffset(image, layout.directoryRva(image, 10));
  const std::uint64_t cookieRva =
      get<std::uint64_t>(image, config + 0x58) - get<std::uint64_t>(image, layout.optional + 24);
  EXPECT_EQ(get<std::uint64_t>(image, layout.fileOffset(image, static_cast<std::uint32_t>(cookieRva))),
            0x2B992DDFA232u);
  std::uint64_t cookie = 0;
  std::memcpy(&cookie, base + cookieRva, sizeof cookie);
  EXPECT_NE(cookie, 0x2B992DDFA232u);
}

// Its headers ask for a randomized base in a high-entropy address space: each fresh process maps it
// somewhere else above 4 GiB, never at its preferred 0x180000000, and it answers there.
TEST_F(MicrosoftLoaderMapping, EveryProcessMapsItAtADifferentRandomBase) {
  const Layout layout(image);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(layout.base), 0x180000000u);
  const auto mappings =
      test::mapInFreshProcesses(L"mapped_base_probe_microsoft.exe", L"microsoft-loader\\WebView2Loader.dll", 5);
  std::set<std::uint64_t> bases;
  for (const test::ProbedMapping& mapping : mappings) {
    EXPECT_EQ(mapping.answer, "0,-1") << "S_OK, older"
                                      << " at " << std::hex << mapping.base;
    EXPECT_EQ(mapping.base % 0x10000, 0u);
    EXPECT_GE(mapping.base, 0x100000000u);
    EXPECT_LE(mapping.base + layout.size, test::highestUserAddress() + 1);
    bases.insert(mapping.base);
  }
  EXPECT_FALSE(bases.contains(0x180000000u));
  EXPECT_EQ(bases.size(), mappings.size()) << ::testing::PrintToString(bases);
}

// Hundreds of threads start and end while it is being mapped and after it: every one that runs its
// code finds its block starting with the image's start values (its runtime's epoch, INT_MIN) before
// it calls in, gets the answers, and the process goes on.
TEST_F(MicrosoftLoaderMapping, ThreadsStartingAndEndingAroundTheMappingSeeTheStartValues) {
  const std::vector<std::uint8_t> values = startValues();
  ASSERT_EQ(values.size(), 8u);
  std::optional<Mapper> module;
  const test::Churn churn = test::churnThreadsWhileMapping(
      [&] { module = load(image); },
      [&] {
        const bool started = std::memcmp(blockOfThisThread(), values.data(), values.size()) == 0;
        const auto answers = ask(*module);
        return started && std::get<0>(answers) == S_OK && std::get<1>(answers) == -1;
      },
      300);
  EXPECT_GE(churn.ranImageCode, 300) << "of " << churn.started << " threads started";
  EXPECT_EQ(churn.sawStartValues, churn.ranImageCode);
}

// This program carries Microsoft's loader's start values: a DLL with other thread-local data is
// refused, and nothing of it stays mapped.
TEST_F(MicrosoftLoaderMapping, AnotherImagesThreadLocalDataIsRefused) {
  const Image other = test::atItsPreferredBase(test::readImage(L"memory_tls.dll"));
  EXPECT_EQ(test::refusal(other),
            "its thread-local start values are not the ones this program was built with: they differ at byte 7");
  EXPECT_TRUE(test::isFree(Layout(other).base));
  const Mapper module = load(image);
  EXPECT_EQ(std::get<0>(ask(module)), S_OK) << "the refusal left the room free";
}

}  // namespace
}  // namespace tessalune
