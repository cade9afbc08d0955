#pragma once
// Holders for what Win32 hands over to be given back: each releases what it holds when it goes.
// Only the kinds the program takes are named here.
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace tessalune {

// Owns what Traits::close gives back to the system. Win32 marks "nothing" differently from one kind
// to the next (null for most, INVALID_HANDLE_VALUE for files), so the traits name it:
//   struct Traits {
//     using Type = ...;
//     static Type invalid();
//     static void close(Type);
//   };
template <class Traits>
class [[nodiscard]] UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type resource) : resource_(resource) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : resource_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return resource_; }
  explicit operator bool() const { return resource_ != Traits::invalid(); }

  // For an out-parameter: what was held is given back first.
  Type* put() {
    reset();
    return &resource_;
  }

  void reset(Type resource = Traits::invalid()) {
    if (*this) Traits::close(resource_);
    resource_ = resource;
  }

  // Hands what is held to the caller, who gives it back from then on. Dropping the result is how a
  // value that a failed call left in put()'s place, never handed over, is let go without closing it.
  Type release() { return std::exchange(resource_, Traits::invalid()); }

 private:
  Type resource_ = Traits::invalid();
};

// The traits of a kind that holds nothing when null.
template <class Resource, auto closeFunction>
struct NullIsInvalid {
  using Type = Resource;
  static Type invalid() { return Type(); }
  static void close(Type resource) { closeFunction(resource); }
};

// A string the engine hands over, allocated with CoTaskMemAlloc.
using CoTaskMemString = UniqueResource<NullIsInvalid<wchar_t*, CoTaskMemFree>>;
// A buffer the system allocates for the caller with LocalAlloc (FormatMessage's, for one).
using LocalMemoryString = UniqueResource<NullIsInvalid<wchar_t*, LocalFree>>;
using UniqueHook = UniqueResource<NullIsInvalid<HHOOK, UnhookWindowsHookEx>>;

}  // namespace tessalune
