// Reference counting for the stand-in's objects and for the program's handlers it holds on to.
#pragma once

#include <utility>

#include <windows.h>
#include <objbase.h>

namespace standin {

// Holds one counted reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* pointer) noexcept : p_(pointer) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Fills a COM out-parameter: the caller receives a reference of its own.
  HRESULT copyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// An engine object implementing one interface. It starts with no reference: wrap it in a Ref.
// The engine is single-threaded (everything happens on the UI thread), so the count is plain.
// Its destructor is protected and virtual: only Release deletes, and it deletes the whole object.
template <class Interface>
class ComObject : public Interface {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT __stdcall QueryInterface(REFIID requested, void** out) override {
    if (!out) return E_POINTER;
    if (requested == IID_IUnknown || requested == Interface::iid) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  ULONG references_ = 0;
};

// Whether a handler of the program's answers QueryInterface for its own interface, as the real
// engine may ask it to.
template <class Handler>
bool answersOwnIid(Handler* handler) {
  if (!handler) return false;
  void* same = nullptr;
  if (FAILED(handler->QueryInterface(Handler::iid, &same)) || !same) return false;
  static_cast<IUnknown*>(same)->Release();
  return true;
}

}  // namespace standin
