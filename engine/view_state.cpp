#include "engine/view_state.h"

#include "common/log.h"
#include "common/log_lines.h"

namespace tessalune {

ViewState viewStateAfter(ViewState current, ViewState next) {
  if (current == ViewState::gone) return ViewState::gone;
  if (next != ViewState::gone && static_cast<int>(next) != static_cast<int>(current) + 1) {
    logFatal(logLines::viewStateBroken);
  }
  return next;
}

}  // namespace tessalune
