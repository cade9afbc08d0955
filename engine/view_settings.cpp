#include "engine/view_settings.h"

#include "common/log.h"
#include "common/scope_exit.h"
#include "common/system_error.h"

namespace tessalune {
namespace {

void requireSuccess(HRESULT result) {
  if (FAILED(result)) logFatal(systemMessage(static_cast<DWORD>(result)));
}

}  // namespace

void applySettings(ICoreWebView2* view) {
  ICoreWebView2Settings* settings = nullptr;
  requireSuccess(view->lpVtbl->get_Settings(view, &settings));
  // Success without an object would leave both switches as the engine set them.
  if (settings == nullptr) requireSuccess(E_POINTER);
  const ScopeExit release([settings] { settings->lpVtbl->unknown.Release(settings); });
  requireSuccess(settings->lpVtbl->put_AreDefaultContextMenusEnabled(settings, FALSE));
  requireSuccess(settings->lpVtbl->put_AreDevToolsEnabled(settings, FALSE));
}

}  // namespace tessalune
