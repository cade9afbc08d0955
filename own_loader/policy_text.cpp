#include "own_loader/policy_text.h"

#include "common/ascii.h"

namespace tessalune::fallback {
namespace {

using ascii::isDigit;

}  // namespace

bool asksForReversal(const char16_t* setting) { return setting && setting[0] == u'1' && setting[1] == u'\0'; }

ChannelSet releaseChannels(const char16_t* list) {
  if (!list) return everyChannel;
  ChannelSet set = 0;
  for (const char16_t* at = list;;) {
    while (*at == u' ') ++at;
    if (!isDigit(*at) || isDigit(at[1])) return everyChannel;
    const unsigned channel = static_cast<unsigned>(*at++ - u'0');
    if (channel >= channelCount) return everyChannel;
    set |= 1u << channel;
    while (*at == u' ') ++at;
    if (*at == u'\0') return set;
    if (*at++ != u',') return everyChannel;
  }
}

}  // namespace tessalune::fallback
