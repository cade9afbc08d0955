#pragma once
// The runtime channels the loader searches, and in which order.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstddef>

namespace tessalune::fallback {

struct ChannelInfo {
  const char16_t* clientKey;  // its key under EdgeUpdate\ClientState
  const char16_t* name;       // appended to its version string; null for the runtime
};

inline constexpr std::size_t channelCount = 5;

// A set of channels, bit n for the channel numbered n as the ReleaseChannels policy numbers them: the
// WebView2 Runtime 0, Edge Beta 1, Dev 2, Canary 3 and the internal channel 4.
using ChannelSet = unsigned;
inline constexpr ChannelSet everyChannel = (1u << channelCount) - 1;

struct ChannelOrder {
  const ChannelInfo* channels[channelCount];
  std::size_t count;
};

// The channels of the set in search order: the WebView2 Runtime, then Edge Beta, Dev, Canary and the
// internal channel, or the other way round; the stable Edge browser never.
ChannelOrder channelSearchOrder(bool reversed, ChannelSet channels);

}  // namespace tessalune::fallback
