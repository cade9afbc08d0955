#pragma once
// The states the view passes through, in this order; it may go from any of them to gone. Only a ready
// view is called. Gone means it is not to be called any more: its window is destroyed, its start
// failed, or the engine's browser process is gone and the view closed for good. A call from the
// window's messages, a queued reply or an event the engine still raises would go to a view with no
// window or no engine behind it. Portable, so that the order is tested where a broken one can end the
// test's own process.

namespace tessalune {

enum class ViewState {
  idle,                 // nothing asked of the engine yet
  awaitingEnvironment,  // the loader's call accepted; its completion not acted on yet
  awaitingController,   // the controller asked for; its completion not acted on yet
  ready,                // the core view taken: its handlers, bridge, bounds and settings follow
  gone,
};

// The state a move to `next` leads to: `next` when it is the one after `current`, or gone; a gone view
// stays gone, whatever is asked. Any other move (one that skips a state or goes back) is a fault of
// the program's, not of the engine's: it ends the process at once, with its line.
ViewState viewStateAfter(ViewState current, ViewState next);

}  // namespace tessalune
