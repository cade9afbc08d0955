// The IUnknown slots of the fake engine objects that tests hand the view. The fakes live as long as
// the test that made them, so they answer no interface but their own and count no references.
#pragma once

#include <windows.h>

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

}  // namespace tessalune::fake
