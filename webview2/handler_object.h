#pragma once
// The COM objects the program hands the engine as completion and event handlers.
#include <windows.h>

#include "webview2/webview2.h"

namespace tessalune {

template <class Member>
struct MemberOwner;
template <class Owner, class Result, class... Args>
struct MemberOwner<Result (Owner::*)(Args...)> {
  using type = Owner;
};

// A COM object whose first word is the vtable of a WebView2 handler interface; Invoke is handed on
// to `OnInvoke`, a member function of the object that holds the handler. A handler lives as long as
// its holder, which outlives the engine's every use of it, so reference counts are moot and stay 1.
template <class Interface, auto OnInvoke>
class HandlerObject;

template <class... Args, auto OnInvoke>
class HandlerObject<webview2::Handler<Args...>, OnInvoke> : public webview2::Handler<Args...> {
  using Interface = webview2::Handler<Args...>;
  using Owner = typename MemberOwner<decltype(OnInvoke)>::type;

 public:
  explicit HandlerObject(Owner& owner) : Interface{&vtable}, owner_(&owner) {}
  HandlerObject(const HandlerObject&) = delete;
  HandlerObject& operator=(const HandlerObject&) = delete;

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(Interface* self, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, webview2::iidOf<Interface>)) {
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(Interface*) { return 1; }
  static ULONG STDMETHODCALLTYPE release(Interface*) { return 1; }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* self, Args... args) {
    return (static_cast<HandlerObject*>(self)->owner_->*OnInvoke)(args...);
  }
  static constexpr typename Interface::Vtbl vtable{{queryInterface, addRef, release}, invoke};

  Owner* owner_;
};

}  // namespace tessalune
