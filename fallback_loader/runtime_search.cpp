#include "fallback_loader/runtime_search.h"

namespace tessalune::fallback {
namespace {

constexpr ChannelInfo channels[channelCount] = {
    {Channel::runtime, u"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", u"Microsoft\\EdgeWebView\\Application", nullptr},
    {Channel::beta, u"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", u"Microsoft\\Edge Beta\\Application", u"beta"},
    {Channel::dev, u"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", u"Microsoft\\Edge Dev\\Application", u"dev"},
    {Channel::canary, u"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", u"Microsoft\\Edge SxS\\Application", u"canary"},
};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Parses the version at the start of text; `end` receives where it stopped.
bool parseVersionPrefix(const char16_t* text, Version& version, const char16_t*& end) {
  if (!text) return false;
  Version parsed{{0, 0, 0, 0}};
  std::size_t part = 0;
  for (;;) {
    if (!isDigit(*text)) return false;
    std::uint64_t value = 0;
    for (; isDigit(*text); ++text) {
      value = value * 10 + static_cast<std::uint64_t>(*text - u'0');
      if (value > 0xFFFFFFFFu) return false;
    }
    parsed.parts[part++] = static_cast<std::uint32_t>(value);
    if (*text != u'.') break;
    if (part == 4) return false;
    ++text;
  }
  version = parsed;
  end = text;
  return true;
}

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t readLittleEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

bool parseVersion(const char16_t* text, Version& version) {
  Version parsed;
  const char16_t* end = nullptr;
  if (!parseVersionPrefix(text, parsed, end)) return false;
  // The channel name after a space is not part of the version.
  if (*end != u'\0' && *end != u' ') return false;
  version = parsed;
  return true;
}

int compareVersions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  }
  return 0;
}

bool isUsableRuntimeVersion(const char16_t* pv) {
  Version version;
  const char16_t* end = nullptr;
  if (!parseVersionPrefix(pv, version, end) || *end != u'\0') return false;
  return compareVersions(version, oldestUsableRuntime) >= 0;
}

ChannelOrder channelSearchOrder(const char16_t* releaseChannelPreference) {
  const bool reversed =
      releaseChannelPreference && releaseChannelPreference[0] == u'1' && releaseChannelPreference[1] == u'\0';
  ChannelOrder order{};
  for (std::size_t i = 0; i < channelCount; ++i) order.channels[i] = &channels[reversed ? channelCount - 1 - i : i];
  return order;
}

bool isInsideEdgeBrowserFolder(const char16_t* folder) {
  static constexpr char16_t marker[] = u"\\edge\\application";
  for (const char16_t* start = folder; start && *start; ++start) {
    std::size_t i = 0;
    while (marker[i] != u'\0' &&
           (asciiLower(start[i]) == marker[i] || (isSeparator(marker[i]) && isSeparator(start[i])))) {
      ++i;
    }
    if (marker[i] == u'\0' && (start[i] == u'\0' || isSeparator(start[i]))) return true;
  }
  return false;
}

bool versionFromResource(const std::uint8_t* data, std::size_t size, Version& version) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" with its NUL, padding to
  // a 4-byte boundary, then VS_FIXEDFILEINFO (13 32-bit fields, the signature first).
  static constexpr char16_t key[] = u"VS_VERSION_INFO";
  constexpr std::size_t keyOffset = 6;
  constexpr std::size_t fixedOffset = 40;
  constexpr std::size_t fixedSize = 52;
  constexpr std::uint32_t fixedSignature = 0xFEEF04BD;
  if (!data || size < fixedOffset + fixedSize) return false;
  if (readLittleEndian16(data) < fixedOffset + fixedSize || readLittleEndian16(data + 2) < fixedSize) return false;
  for (std::size_t i = 0; i < sizeof key / sizeof key[0]; ++i) {
    if (readLittleEndian16(data + keyOffset + 2 * i) != key[i]) return false;
  }
  const std::uint8_t* fixed = data + fixedOffset;
  if (readLittleEndian32(fixed) != fixedSignature) return false;
  const std::uint32_t high = readLittleEndian32(fixed + 8);
  const std::uint32_t low = readLittleEndian32(fixed + 12);
  version = Version{{high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF}};
  return true;
}

}  // namespace tessalune::fallback
