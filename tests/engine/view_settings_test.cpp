// The view's settings against tiny fake engine objects in this process.
#include "engine/view_settings.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/system_error.h"
#include "tests/webview2/fake_unknown.h"

namespace tessalune {
namespace {

using ::testing::ElementsAre;

using fake::calls;
using fake::noInterface;
using fake::oneReference;
using fake::record;

struct FakeSettings : ICoreWebView2Settings {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakeSettings() : ICoreWebView2Settings{&vtable} {}
  HRESULT contextMenusResult = S_OK;
  HRESULT devToolsResult = S_OK;

  static ULONG STDMETHODCALLTYPE release(ICoreWebView2Settings*) {
    record("Release");
    return 0;
  }
  static HRESULT STDMETHODCALLTYPE putContextMenus(ICoreWebView2Settings* self, BOOL enabled) {
    record("put_AreDefaultContextMenusEnabled " + std::to_string(enabled));
    return static_cast<FakeSettings*>(self)->contextMenusResult;
  }
  static HRESULT STDMETHODCALLTYPE putDevTools(ICoreWebView2Settings* self, BOOL enabled) {
    record("put_AreDevToolsEnabled " + std::to_string(enabled));
    return static_cast<FakeSettings*>(self)->devToolsResult;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};  // the slots the program must not call stay null
    slots.unknown = {noInterface, oneReference, release};
    slots.put_AreDevToolsEnabled = putDevTools;
    slots.put_AreDefaultContextMenusEnabled = putContextMenus;
    return slots;
  }();
};

struct FakeView : ICoreWebView2 {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakeView() : ICoreWebView2{&vtable} {}
  FakeSettings settings;
  HRESULT settingsResult = S_OK;
  bool handsOverSettings = true;

  static HRESULT STDMETHODCALLTYPE getSettings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    record("get_Settings");
    auto* view = static_cast<FakeView*>(self);
    *settings = view->handsOverSettings ? &view->settings : nullptr;
    return view->settingsResult;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.get_Settings = getSettings;
    return slots;
  }();
};

class ViewSettings : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

TEST_F(ViewSettings, SettingsSwitchOffContextMenusThenDevToolsAndNothingElse) {
  FakeView view;
  applySettings(&view);
  EXPECT_THAT(
      calls, ElementsAre("get_Settings", "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0", "Release"));
}

// The parent reads the child's standard error: the fakes' calls, then the fatal line.
::testing::Matcher<const std::string&> writesAfter(const std::string& callsBefore, HRESULT code) {
  const std::string message = systemMessage(static_cast<DWORD>(code));
  return ::testing::Truly([=](const std::string& output) {
    if (!output.starts_with(callsBefore)) return false;
    const std::string line = output.substr(callsBefore.size());
    // "YYYY/MM/DD HH:MM:SS " and the system's text, alone on its line.
    const std::string shape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    return line.substr(shape.size()) == message + "\n";
  });
}

TEST_F(ViewSettings, ASettingsCallThatFailsEndsTheProgramWithTheSystemsText) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const HRESULT accessDenied = E_ACCESSDENIED;
  const HRESULT withoutText = static_cast<HRESULT>(0x8FFF1234);
  ASSERT_EQ(systemMessage(0x8FFF1234), "winapi error #2415858228");
  {
    FakeView view;
    view.settingsResult = accessDenied;
    EXPECT_EXIT(applySettings(&view), ::testing::ExitedWithCode(1), writesAfter("get_Settings\n", accessDenied));
  }
  {
    FakeView view;
    view.handsOverSettings = false;  // success, but no object
    EXPECT_EXIT(applySettings(&view), ::testing::ExitedWithCode(1), writesAfter("get_Settings\n", E_POINTER));
  }
  {
    FakeView view;
    view.settings.contextMenusResult = withoutText;
    EXPECT_EXIT(applySettings(&view), ::testing::ExitedWithCode(1),
                writesAfter("get_Settings\nput_AreDefaultContextMenusEnabled 0\n", withoutText));
  }
  {
    FakeView view;
    view.settings.devToolsResult = E_FAIL;
    EXPECT_EXIT(applySettings(&view), ::testing::ExitedWithCode(1),
                writesAfter("get_Settings\nput_AreDefaultContextMenusEnabled 0\nput_AreDevToolsEnabled 0\n", E_FAIL));
  }
  {
    // Bit 31 clear is success, whatever the value.
    FakeView view;
    view.settingsResult = S_FALSE;
    view.settings.contextMenusResult = 0x7FFFFFFF;
    view.settings.devToolsResult = S_FALSE;
    applySettings(&view);
    EXPECT_THAT(calls, ElementsAre("get_Settings", "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0",
                                   "Release"));
  }
}

}  // namespace
}  // namespace tessalune
