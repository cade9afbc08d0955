#pragma once
// What the loader reads from the settings and policies that steer its search.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include "own_loader/channels.h"

namespace tessalune::fallback {

// Whether a setting that reverses the search order asks for it: only "1" does.
bool asksForReversal(const char16_t* setting);

// The channels a ReleaseChannels policy allows: channel numbers separated by commas, spaces around
// each allowed ("2, 1"). Null, empty, or a list with anything but a channel number in it allows every
// channel, as though the policy were not set.
ChannelSet releaseChannels(const char16_t* list);

}  // namespace tessalune::fallback
