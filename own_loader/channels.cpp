#include "own_loader/channels.h"

namespace tessalune::fallback {
namespace {

constexpr ChannelInfo channels[channelCount] = {
    {u"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", nullptr},  // the WebView2 Runtime
    {u"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", u"beta"},   {u"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", u"dev"},
    {u"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", u"canary"}, {u"{BE59E8FD-089A-411B-A3B0-051D9E417818}", u"internal"},
};

}  // namespace

ChannelOrder channelSearchOrder(bool reversed, ChannelSet set) {
  ChannelOrder order{};
  for (std::size_t i = 0; i < channelCount; ++i) {
    const std::size_t channel = reversed ? channelCount - 1 - i : i;
    if (set & (1u << channel)) order.channels[order.count++] = &channels[channel];
  }
  return order;
}

}  // namespace tessalune::fallback
