#pragma once
// Holders for what Win32 hands over to be given back: each releases what it holds when it goes.
// Only the kinds the program takes are named here.
#include <windows.h>
#include <objbase.h>

namespace tessalune {

// Owns a handle or pointer that `release` gives back to the system; a null one holds nothing.
template <class Resource, auto release>
class [[nodiscard]] UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(Resource resource) : resource_(resource) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Resource get() const { return resource_; }

  // For an out-parameter: what was held is given back first.
  Resource* put() {
    reset();
    return &resource_;
  }

  void reset(Resource resource = Resource()) {
    if (resource_) release(resource_);
    resource_ = resource;
  }

  // Holds nothing any more, without giving anything back: for a pointer that a failed call left
  // behind, which was never handed over.
  void forget() { resource_ = Resource(); }

 private:
  Resource resource_ = Resource();
};

// A string the engine hands over, allocated with CoTaskMemAlloc.
using CoTaskMemString = UniqueResource<wchar_t*, CoTaskMemFree>;
// A buffer the system allocates for the caller with LocalAlloc (FormatMessage's, for one).
using LocalMemoryString = UniqueResource<wchar_t*, LocalFree>;
using UniqueHook = UniqueResource<HHOOK, UnhookWindowsHookEx>;
using UniqueHandle = UniqueResource<HANDLE, CloseHandle>;

}  // namespace tessalune
