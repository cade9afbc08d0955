#include "own_loader/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "own_loader/policy_text.h"
#include "tests/own_loader/printable.h"

namespace tessalune::fallback {
namespace {

// The channels by name, in search order.
std::vector<std::u16string> channelNames(const ChannelOrder& order) {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < order.count; ++i) {
    names.push_back(order.channels[i]->name ? order.channels[i]->name : u"runtime");
  }
  return names;
}

TEST(ChannelSearchOrder, RuntimeFirstOrLastAndOnlyTheChannelsAllowed) {
  const struct {
    bool reversed;
    ChannelSet channels;
    std::vector<std::u16string> expected;
  } cases[] = {
      {false, everyChannel, {u"runtime", u"beta", u"dev", u"canary", u"internal"}},
      {true, everyChannel, {u"internal", u"canary", u"dev", u"beta", u"runtime"}},
      {false, 0b00110, {u"beta", u"dev"}},
      {true, 0b00011, {u"beta", u"runtime"}},
      {false, 0b10000, {u"internal"}},
      {false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reversed << " " << c.channels);
    EXPECT_EQ(channelNames(channelSearchOrder(c.reversed, c.channels)), c.expected);
  }
}

TEST(AsksForReversal, OnlyWhenTheSettingIsExactly1) {
  const struct {
    const char16_t* setting;
    bool reversal;
  } cases[] = {
      {nullptr, false}, {u"", false},   {u"0", false},  {u"2", false}, {u"10", false},
      {u" 1", false},   {u"1 ", false}, {u"01", false}, {u"1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.setting));
    EXPECT_EQ(asksForReversal(c.setting), c.reversal);
  }
}

// What Microsoft's loader makes of a ReleaseChannels policy, as the conformance suite saw it, and the
// cases next to those.
TEST(ReleaseChannels, ListsChannelNumbersOrAllowsEveryChannel) {
  const struct {
    const char16_t* list;
    ChannelSet channels;
  } cases[] = {
      {u"1", 0b00010},
      {u"2,1", 0b00110},
      {u" 2 , 1", 0b00110},
      {u"4", 0b10000},
      {u"0,1,2,3,4", everyChannel},
      {u"1,1", 0b00010},
      {nullptr, everyChannel},
      {u"", everyChannel},
      {u" ", everyChannel},
      {u"beta", everyChannel},
      {u"1,x", everyChannel},
      {u"7,1", everyChannel},
      {u"5", everyChannel},
      {u"10", everyChannel},
      {u"1,", everyChannel},
      {u",1", everyChannel},
      {u"1;2", everyChannel},
      {u"-1", everyChannel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.list));
    EXPECT_EQ(releaseChannels(c.list), c.channels);
  }
}

TEST(ChannelSearchOrder, NamesTheUpdatersClientKeysAndNeverTheStableBrowser) {
  const ChannelOrder order = channelSearchOrder(false, everyChannel);
  ASSERT_EQ(order.count, channelCount);
  EXPECT_EQ(order.channels[0]->name, nullptr) << "the WebView2 Runtime, whose version carries no channel name";
  EXPECT_EQ(std::u16string(order.channels[0]->clientKey), u"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(std::u16string(order.channels[1]->clientKey), u"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}");
  EXPECT_EQ(std::u16string(order.channels[2]->clientKey), u"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}");
  EXPECT_EQ(std::u16string(order.channels[3]->clientKey), u"{65C35B14-6C1D-4122-AC46-7148CC9D6497}");
  EXPECT_EQ(std::u16string(order.channels[4]->clientKey), u"{BE59E8FD-089A-411B-A3B0-051D9E417818}");
  for (const ChannelInfo* channel : order.channels) {
    // The stable Edge browser's own client key.
    EXPECT_NE(std::u16string(channel->clientKey), u"{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}");
  }
}

}  // namespace
}  // namespace tessalune::fallback
