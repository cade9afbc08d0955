// The IUnknown slots of the fake engine objects that tests hand the view, and the record of what the
// fakes were asked. The fakes live as long as the test that made them, so they answer no interface
// but their own and count no references.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessalune::fake {

template <class Interface>
HRESULT STDMETHODCALLTYPE noInterface(Interface*, REFIID, void** object) {
  *object = nullptr;
  return E_NOINTERFACE;
}

template <class Interface>
ULONG STDMETHODCALLTYPE oneReference(Interface*) {
  return 1;
}

// What the fakes were asked, in order; a test clears it before it starts.
inline std::vector<std::string> calls;

inline void record(std::string call) {
  // Also on standard error, where a death test's parent can read it.
  std::fprintf(stderr, "%s\n", call.c_str());
  std::fflush(stderr);
  calls.push_back(std::move(call));
}

}  // namespace tessalune::fake
