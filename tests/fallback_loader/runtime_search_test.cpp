#include "fallback_loader/runtime_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace tessalune::fallback {
namespace {

std::string printable(const char16_t* text) { return text ? utf16ToUtf8(text) : "<null>"; }

// The channels by name, in search order.
std::vector<std::u16string> channelNames(const ChannelOrder& order) {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < order.count; ++i) {
    names.push_back(order.channels[i]->name ? order.channels[i]->name : u"runtime");
  }
  return names;
}

TEST(CompareVersions, OrdersByEachPartInTurnIgnoringChannelNames) {
  const struct {
    const char16_t *a, *b;
    int expected;
  } cases[] = {
      {u"120.0.2210.91", u"120.0.2210.91", 0},
      {u"120.0.2210.91", u"120.0.2210.92", -1},
      {u"121.0.0.0", u"120.9.9999.9999", 1},
      {u"120.0.2210.91", u"120.0.999.91", 1},  // numbers, not text: 2210 > 999
      {u"86.0.616.0", u"86.0.616", 0},         // missing trailing parts are 0
      {u"94", u"94.0.0.0", 0},
      {u"120.0.2210.91 beta", u"120.0.2210.91", 0},
      {u"120.0.2210.91 canary", u"120.0.2210.90 dev", 1},
      {u"4294967295.0.0.0", u"4294967294.0.0.0", 1},
      {u"007.1.0.0", u"7.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.a) + " vs " + printable(c.b));
    Version a{}, b{};
    ASSERT_TRUE(parseVersion(c.a, a));
    ASSERT_TRUE(parseVersion(c.b, b));
    EXPECT_EQ(compareVersions(a, b), c.expected);
    EXPECT_EQ(compareVersions(b, a), -c.expected);
  }
}

// Microsoft's loader reads a version as far as it goes: what follows the numbers, whatever it is, is
// not looked at, and a part that does not start with a digit ends the version.
TEST(ParseVersion, ReadsTheNumbersAtTheStartAsMicrosoftsLoaderDoes) {
  const struct {
    const char16_t* text = nullptr;
    Version expected;
  } cases[] = {
      {u"120.0.2210.91", {{120, 0, 2210, 91}}},
      {u"120.0.2210.91beta", {{120, 0, 2210, 91}}},
      {u"120.0.2210.91\tbeta", {{120, 0, 2210, 91}}},
      {u"1.2.3.4.5", {{1, 2, 3, 4}}},
      {u"120.0.x.91", {{120, 0, 0, 0}}},
      {u"120.", {{120, 0, 0, 0}}},
      {u"1..2", {{1, 0, 0, 0}}},
      {u"1,0", {{1, 0, 0, 0}}},
      {u"1.+2", {{1, 0, 0, 0}}},
      {u"4294967296.0.0.0", {{4294967295, 0, 0, 0}}},  // a part too large counts as the largest
      {u"99999999999999999999.1", {{4294967295, 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    Version version{};
    ASSERT_TRUE(parseVersion(c.text, version));
    EXPECT_EQ(compareVersions(version, c.expected), 0);
  }
}

TEST(ParseVersion, RejectsTextThatDoesNotStartWithADigit) {
  const char16_t* cases[] = {
      nullptr,     u"", u" ", u" 120.0.0.0", u"beta", u".120", u"+1.0", u"-1.0",
      u"\uff11.0",  // a fullwidth digit is not a digit here
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(printable(text));
    Version version{{7, 7, 7, 7}};
    EXPECT_FALSE(parseVersion(text, version));
    // A failed parse leaves the caller's value alone.
    EXPECT_EQ(compareVersions(version, Version{{7, 7, 7, 7}}), 0);
  }
}

TEST(UsableRuntimeVersion, NeedsAVersionNoOlderThan86_0_616_0) {
  const struct {
    const char16_t* folderName;
    bool usable;
  } cases[] = {
      {nullptr, false},  // no version folder recorded: not installed
      {u"", false},
      {u"0.0.0.0", false},
      {u"Application", false},
      {u"86.0.615.999", false},
      {u"85.9999.9999.9999", false},
      {u"1.0.0.0", false},
      {u"86.0.616.0", true},
      {u"86.0.616.1", true},
      {u"120.0.2210.91", true},
      {u"120.0", true},
      {u"120.0.x.91", true},  // 120.0.0.0, as Microsoft's loader reads it
      {u"999.0.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folderName));
    EXPECT_EQ(isUsableRuntimeVersion(c.folderName), c.usable);
  }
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

TEST(AbsolutePath, IsADrivesRootOrAShare) {
  const struct {
    const char16_t* folder;
    bool absolute;
  } cases[] = {
      {u"C:\\runtimes\\fixed", true},
      {u"c:/runtimes", true},
      {u"\\\\server\\share\\fixed", true},
      {u"//server/share", true},
      {u"fixed", false},
      {u"fixed\\x64", false},
      {u"C:fixed", false},
      {u"\\fixed", false},
      {u"\\\\", false},
      {u"\\\\\\server", false},
      {u"1:\\fixed", false},
      {u"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folder));
    EXPECT_EQ(isAbsolutePath(c.folder), c.absolute);
  }
}

TEST(EdgeBrowserFolder, IsRecognisedWhateverTheCaseAndSeparators) {
  const struct {
    const char16_t* folder;
    bool inside;
  } cases[] = {
      {u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91", true},
      {u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application", true},
      {u"c:/program files (x86)/microsoft/EDGE/application/", true},
      {u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", false},
      {u"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\121.0.2277.4", false},
      {u"D:\\MyEdge\\Application", false},
      {u"D:\\Edge\\Applications", false},
      {u"D:\\runtimes\\Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64", false},
      {u"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folder));
    EXPECT_EQ(isInsideEdgeBrowserFolder(c.folder), c.inside);
  }
}

// A version resource as the resource compiler lays it out, file version 120.0.2210.91.
std::vector<std::uint8_t> versionResource() {
  std::vector<std::uint8_t> bytes;
  const auto put16 = [&](std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto put32 = [&](std::uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  put16(92);  // wLength: the whole block, here no children
  put16(52);  // wValueLength: sizeof(VS_FIXEDFILEINFO)
  put16(0);   // wType: binary
  for (const char16_t c : std::u16string_view(u"VS_VERSION_INFO")) put16(c);
  put16(0);
  put16(0);  // padding to a 4-byte boundary
  put32(0xFEEF04BD);
  put32(0x00010000);
  put32((120u << 16) | 0);    // dwFileVersionMS
  put32((2210u << 16) | 91);  // dwFileVersionLS
  put32((1u << 16) | 2);      // dwProductVersionMS: not the one read
  put32((3u << 16) | 4);
  for (int i = 0; i < 7; ++i) put32(0);
  return bytes;
}

TEST(VersionResource, GivesTheFileVersion) {
  const std::vector<std::uint8_t> resource = versionResource();
  Version version{};
  ASSERT_TRUE(versionFromResource(resource.data(), resource.size(), version));
  FixedText<32> text;
  ASSERT_TRUE(text.appendVersion(version));
  EXPECT_EQ(std::u16string(text.text()), u"120.0.2210.91");
}

TEST(VersionResource, RejectsTruncatedOrForeignBlocks) {
  const std::vector<std::uint8_t> good = versionResource();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut inside the fixed part", std::vector(good.begin(), good.end() - 1)});
  auto wrongKey = good;
  wrongKey[6] = 'X';
  cases.push_back({"another key", wrongKey});
  auto wrongSignature = good;
  wrongSignature[40] ^= 1;
  cases.push_back({"wrong signature", wrongSignature});
  auto shortValue = good;
  shortValue[2] = 51;
  cases.push_back({"value shorter than VS_FIXEDFILEINFO", shortValue});
  auto shortBlock = good;
  shortBlock[0] = 91;
  cases.push_back({"block length shorter than its fixed part", shortBlock});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Version version{};
    EXPECT_FALSE(versionFromResource(c.bytes.data(), c.bytes.size(), version));
  }
  Version version{};
  EXPECT_FALSE(versionFromResource(nullptr, 92, version));
}

TEST(FixedText, JoinsPathElementsWithOneSeparator) {
  FixedText<128> path;
  ASSERT_TRUE(path.append(u"C:\\Program Files (x86)\\"));
  ASSERT_TRUE(path.appendPathElement(u"\\Microsoft\\EdgeWebView\\Application"));
  ASSERT_TRUE(path.appendPathElement(u"120.0.2210.91"));
  ASSERT_TRUE(path.appendPathElement(u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
  EXPECT_EQ(std::u16string(path.text()),
            u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
            u"EmbeddedBrowserWebView.dll");
}

// Room for seven characters: what fits goes in whole, what does not is refused whole, and the text
// is then what it was, with no part of the refused text (nor a separator for it) left at its end.
TEST(FixedText, TakesWhatFitsWholeAndRefusesTheRestWhole) {
  using Text = FixedText<8>;
  const struct {
    const char* name;
    std::u16string_view before;
    bool (*append)(Text&);
    bool taken;
    std::u16string_view after;
  } cases[] = {
      {"text that fills it", u"", [](Text& t) { return t.append(u"1234567"); }, true, u"1234567"},
      {"text one too long", u"", [](Text& t) { return t.append(u"12345678"); }, false, u""},
      {"text one too long after some", u"12345", [](Text& t) { return t.append(u"678"); }, false, u"12345"},
      {"a character that fills it", u"123456", [](Text& t) { return t.append(u'7'); }, true, u"1234567"},
      {"a character when full", u"1234567", [](Text& t) { return t.append(u'8'); }, false, u"1234567"},
      {"an empty text when full", u"1234567", [](Text& t) { return t.append(u""); }, true, u"1234567"},
      {"an element and its separator", u"C:\\a", [](Text& t) { return t.appendPathElement(u"\\bc"); }, true,
       u"C:\\a\\bc"},
      {"an element after a separator", u"C:\\a\\", [](Text& t) { return t.appendPathElement(u"bc"); }, true,
       u"C:\\a\\bc"},
      {"an element whose separator does not fit", u"C:\\a\\b", [](Text& t) { return t.appendPathElement(u"c"); }, false,
       u"C:\\a\\b"},
      {"an element too long", u"C:\\a", [](Text& t) { return t.appendPathElement(u"bcd"); }, false, u"C:\\a"},
      {"a version that fills it", u"",
       [](Text& t) {
         return t.appendVersion({{1, 2, 3, 4}});
       },
       true, u"1.2.3.4"},
      {"a version one too long", u"",
       [](Text& t) {
         return t.appendVersion({{10, 2, 3, 4}});
       },
       false, u""},
      {"a version after some", u"v",
       [](Text& t) {
         return t.appendVersion({{1, 2, 3, 4}});
       },
       false, u"v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text text;
    ASSERT_TRUE(text.append(c.before));
    EXPECT_EQ(c.append(text), c.taken);
    EXPECT_EQ(text.view(), c.after);
    EXPECT_EQ(std::u16string_view(text.text()), c.after) << "the text ends where its size says";
  }
}

TEST(FixedText, HoldsTheLongestVersionInFortyFourCharacters) {
  const Version longest{{4294967295, 4294967295, 4294967295, 4294967295}};
  FixedText<44> fits;
  ASSERT_TRUE(fits.appendVersion(longest));
  EXPECT_EQ(fits.view(), u"4294967295.4294967295.4294967295.4294967295");
  FixedText<43> tooSmall;
  EXPECT_FALSE(tooSmall.appendVersion(longest));
  EXPECT_TRUE(tooSmall.empty());
  FixedText<8> zero;
  ASSERT_TRUE(zero.appendVersion({}));
  EXPECT_EQ(zero.view(), u"0.0.0.0");
}

}  // namespace
}  // namespace tessalune::fallback
