#include "engine/view_settings.h"

#include "common/scope_exit.h"

namespace tessalune {

HRESULT applySettings(ICoreWebView2* view) {
  ICoreWebView2Settings* settings = nullptr;
  if (const HRESULT got = view->get_Settings(&settings); FAILED(got)) return got;
  // Success without an object would leave both switches as the engine set them.
  if (settings == nullptr) return E_POINTER;
  const ScopeExit release([settings] { settings->Release(); });
  if (const HRESULT put = settings->put_AreDefaultContextMenusEnabled(FALSE); FAILED(put)) return put;
  if (const HRESULT put = settings->put_AreDevToolsEnabled(FALSE); FAILED(put)) return put;
  return S_OK;
}

}  // namespace tessalune
