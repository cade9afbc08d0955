#pragma once
#include "desktop_shell/geometry.h"

namespace tessalune {

// The whole primary display, taskbar included, in the coordinates of a DPI-unaware process.
ScreenSize getScreenSize();

}  // namespace tessalune
