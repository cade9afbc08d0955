// The view's page-message and permission handlers and runScript, against tiny fake
// engine objects in this process.
#include "page/page_bridge.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "common/wide_text.h"
#include "tests/webview2/fake_unknown.h"

namespace tessalune {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

using fake::calls;
using fake::noInterface;
using fake::oneReference;
using fake::record;

struct FakeView : ICoreWebView2 {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakeView() : ICoreWebView2{&vtable} {}
  std::vector<std::u16string> echoes;

  static HRESULT STDMETHODCALLTYPE executeScript(ICoreWebView2*, LPCWSTR script, IUnknown* handler) {
    const std::u16string text(asUtf16(script));
    record("ExecuteScript " + std::string(text.begin(), text.end()) + (handler ? " with handler" : ""));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE postWebMessageAsString(ICoreWebView2* self, LPCWSTR message) {
    record("PostWebMessageAsString");
    static_cast<FakeView*>(self)->echoes.emplace_back(asUtf16(message));
    return S_OK;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.ExecuteScript = executeScript;
    slots.PostWebMessageAsString = postWebMessageAsString;
    return slots;
  }();
};

// Hands out a copy of `text` from the COM task allocator, as the engine does.
LPWSTR taskMemoryCopy(const std::u16string& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// Sees every block the COM task allocator frees while it is registered.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted through its interface
class FreedBlocks final : public IMallocSpy {
 public:
  FreedBlocks() { EXPECT_EQ(CoRegisterMallocSpy(this), S_OK); }
  ~FreedBlocks() { CoRevokeMallocSpy(); }
  bool contains(void* block) const { return freed_.contains(block); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* block) override { return block; }
  void* STDMETHODCALLTYPE PreFree(void* block, BOOL) override {
    if (block != nullptr) freed_.insert(block);
    return block;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T size, void** newRequest, BOOL) override {
    *newRequest = block;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* block, BOOL) override { return block; }
  void* STDMETHODCALLTYPE PreGetSize(void* block, BOOL) override { return block; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* block, BOOL) override { return block; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int allocated) override { return allocated; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

 private:
  std::set<void*> freed_;
};

struct FakeMessageArgs : ICoreWebView2WebMessageReceivedEventArgs {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakeMessageArgs() : ICoreWebView2WebMessageReceivedEventArgs{&vtable} {}
  HRESULT result = S_OK;
  LPWSTR handedOver = nullptr;

  static HRESULT STDMETHODCALLTYPE tryGetString(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* message) {
    record("TryGetWebMessageAsString");
    auto* args = static_cast<FakeMessageArgs*>(self);
    *message = args->handedOver;
    return args->result;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.TryGetWebMessageAsString = tryGetString;
    return slots;
  }();
};

class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

TEST_F(PageBridge, RunScriptExecutesTheTextWithoutACompletionHandler) {
  FakeView view;
  runScript(&view, "window._rpc[7].resolve(null); window._rpc[7] = undefined");
  EXPECT_THAT(calls, ElementsAre("ExecuteScript window._rpc[7].resolve(null); window._rpc[7] = undefined"));
}

TEST_F(PageBridge, APageMessageGoesToTheCallStepThenBackUnchangedAndIsFreed) {
  const struct {
    const char* name;
    HRESULT result;
    std::u16string message;
    bool handsOver;
    std::string callText;
  } cases[] = {
      {"call", S_OK, u"{\"id\":7,\"method\":\"m\"}", true, R"({"id":7,"method":"m"})"},
      {"unpaired surrogate", S_OK, u"a\U0001F600"s + char16_t{0xD800} + u"\u00e9", true,
       "a\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9"},
      {"empty text", S_OK, u"", true, ""},
      {"no text", S_OK, u"", false, ""},
      {"not a string", E_INVALIDARG, u"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    FreedBlocks freed;
    FakeView view;
    FakeMessageArgs args;
    args.result = c.result;
    args.handedOver = c.handsOver ? taskMemoryCopy(c.message) : nullptr;
    std::vector<std::string> callTexts;

    onPageMessage(&view, &args, [&](std::string_view text) {
      record("call step");
      callTexts.emplace_back(text);
    });

    EXPECT_THAT(calls, ElementsAre("TryGetWebMessageAsString", "call step", "PostWebMessageAsString"));
    EXPECT_THAT(callTexts, ElementsAre(c.callText));
    ASSERT_EQ(view.echoes.size(), 1u);
    EXPECT_TRUE(view.echoes[0] == c.message);
    if (args.handedOver) {
      EXPECT_TRUE(freed.contains(args.handedOver));
    }
  }
}

struct FakePermissionArgs : ICoreWebView2PermissionRequestedEventArgs {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakePermissionArgs() : ICoreWebView2PermissionRequestedEventArgs{&vtable} {}
  COREWEBVIEW2_PERMISSION_KIND kind{};
  HRESULT kindResult = S_OK;
  LPWSTR uri = nullptr;
  HRESULT uriResult = S_OK;

  static HRESULT STDMETHODCALLTYPE getUri(ICoreWebView2PermissionRequestedEventArgs* self, LPWSTR* uri) {
    record("get_Uri");
    auto* args = static_cast<FakePermissionArgs*>(self);
    *uri = args->uri;
    return args->uriResult;
  }
  static HRESULT STDMETHODCALLTYPE getKind(ICoreWebView2PermissionRequestedEventArgs* self,
                                           COREWEBVIEW2_PERMISSION_KIND* kind) {
    record("get_PermissionKind");
    auto* args = static_cast<FakePermissionArgs*>(self);
    *kind = args->kind;
    return args->kindResult;
  }
  static HRESULT STDMETHODCALLTYPE putState(ICoreWebView2PermissionRequestedEventArgs*,
                                            COREWEBVIEW2_PERMISSION_STATE state) {
    record("put_State " + std::to_string(state));
    return S_OK;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.get_Uri = getUri;
    slots.get_PermissionKind = getKind;
    slots.put_State = putState;
    return slots;
  }();
};

TEST_F(PageBridge, APermissionRequestIsAnsweredAtOnceByThePolicy) {
  const std::u16string workspace = u"https://" + std::u16string(workspaceHost.begin(), workspaceHost.end()) + u"/";
  const struct {
    const char* name;
    std::int32_t kind;
    HRESULT kindResult;
    std::u16string uri;
    HRESULT uriResult;
    int state;
  } cases[] = {
      {"clipboard read from the workspace", 6, S_OK, workspace, S_OK, 1},
      {"clipboard read from another origin", 6, S_OK, u"https://evil.example/", S_OK, 0},
      {"camera from the workspace", 2, S_OK, workspace, S_OK, 0},
      {"geolocation from the workspace", 3, S_OK, workspace, S_OK, 0},
      {"a kind newer than our names", 13, S_OK, workspace, S_OK, 0},
      {"a kind that could not be read", 6, E_FAIL, workspace, S_OK, 0},
      {"an address that could not be read", 6, S_OK, workspace, E_FAIL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    FreedBlocks freed;
    FakePermissionArgs args;
    args.kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(c.kind);
    args.kindResult = c.kindResult;
    // A failing engine hands nothing over.
    args.uri = SUCCEEDED(c.uriResult) ? taskMemoryCopy(c.uri) : nullptr;
    args.uriResult = c.uriResult;

    onPermissionRequest(&args);

    EXPECT_THAT(calls, ElementsAre("get_PermissionKind", "get_Uri", "put_State " + std::to_string(c.state)));
    if (args.uri) {
      EXPECT_TRUE(freed.contains(args.uri));
    }
  }
}

}  // namespace
}  // namespace tessalune
