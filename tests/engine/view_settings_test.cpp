// The view's settings against tiny fake engine objects in this process.
#include "engine/view_settings.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(applySettings(&view), S_OK);
  EXPECT_THAT(
      calls, ElementsAre("get_Settings", "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0", "Release"));
}

// The first call that fails ends the settings with its code: no later switch is tried.
TEST_F(ViewSettings, AFailedCallStopsTheSettingsAndGivesItsCode) {
  struct Row {
    const char* name;
    HRESULT settingsResult = S_OK;
    bool handsOverSettings = true;
    HRESULT contextMenusResult = S_OK;
    HRESULT devToolsResult = S_OK;
    HRESULT expected;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows{
      {.name = "get_Settings fails",
       .settingsResult = E_ACCESSDENIED,
       .expected = E_ACCESSDENIED,
       .calls = {"get_Settings"}},
      // Success without an object would leave both switches as the engine set them.
      {.name = "get_Settings hands over nothing",
       .handsOverSettings = false,
       .expected = E_POINTER,
       .calls = {"get_Settings"}},
      {.name = "context menus refused",
       .contextMenusResult = static_cast<HRESULT>(0x8FFF1234),
       .expected = static_cast<HRESULT>(0x8FFF1234),
       .calls = {"get_Settings", "put_AreDefaultContextMenusEnabled 0", "Release"}},
      {.name = "developer tools refused",
       .devToolsResult = E_FAIL,
       .expected = E_FAIL,
       .calls = {"get_Settings", "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0", "Release"}},
      // Bit 31 clear is success, whatever the value.
      {.name = "success codes other than S_OK",
       .settingsResult = S_FALSE,
       .contextMenusResult = 0x7FFFFFFF,
       .devToolsResult = S_FALSE,
       .expected = S_OK,
       .calls = {"get_Settings", "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0", "Release"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    calls.clear();
    FakeView view;
    view.settingsResult = row.settingsResult;
    view.handsOverSettings = row.handsOverSettings;
    view.settings.contextMenusResult = row.contextMenusResult;
    view.settings.devToolsResult = row.devToolsResult;
    EXPECT_EQ(applySettings(&view), row.expected);
    EXPECT_EQ(calls, row.calls);
  }
}

}  // namespace
}  // namespace tessalune
