#include <windows.h>
#include <objbase.h>

#include <string>

#include "common/log.h"
#include "common/log_lines.h"
#include "common/system_error.h"
#include "desktop_shell/screen.h"
#include "desktop_shell/startup.h"
#include "window/browser_window.h"

int main() {
  // The engine and the window both need the main thread to be a single-threaded apartment.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment)) {
    tessalune::logLine(std::string(tessalune::logLines::apartmentFailed) + tessalune::hresultText(apartment));
  }
  return tessalune::runStartupSequence(tessalune::getScreenSize, tessalune::BrowserWindow::create);
}
