#include "fallback_loader/runtime_search.h"

#include <span>

#include "common/ascii.h"
#include "common/little_endian.h"

namespace tessalune::fallback {
namespace {

using ascii::isDigit;
using littleEndian::read16;
using littleEndian::read32;

// The oldest runtime that serves every interface the program calls.
constexpr Version oldestUsableRuntime{{86, 0, 616, 0}};

constexpr ChannelInfo channels[channelCount] = {
    {u"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", nullptr},  // the WebView2 Runtime
    {u"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", u"beta"},   {u"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", u"dev"},
    {u"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", u"canary"}, {u"{BE59E8FD-089A-411B-A3B0-051D9E417818}", u"internal"},
};

}  // namespace

bool parseVersion(const char16_t* text, Version& version) {
  if (!text || !isDigit(*text)) return false;
  Version parsed{{0, 0, 0, 0}};
  for (std::size_t part = 0; part < 4; ++part) {
    std::uint32_t value = 0;
    for (; isDigit(*text); ++text) {
      const std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint64_t>(*text - u'0');
      value = next > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(next);
    }
    parsed.parts[part] = value;
    // Another part only where a dot is followed by a digit: "1.0." and "1..2" end after their 0 and 1.
    if (text[0] != u'.' || !isDigit(text[1])) break;
    ++text;
  }
  version = parsed;
  return true;
}

int compareVersions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  }
  return 0;
}

bool isUsableRuntimeVersion(const char16_t* folderName) {
  Version version;
  return parseVersion(folderName, version) && compareVersions(version, oldestUsableRuntime) >= 0;
}

ChannelOrder channelSearchOrder(bool reversed, ChannelSet set) {
  ChannelOrder order{};
  for (std::size_t i = 0; i < channelCount; ++i) {
    const std::size_t channel = reversed ? channelCount - 1 - i : i;
    if (set & (1u << channel)) order.channels[order.count++] = &channels[channel];
  }
  return order;
}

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

bool isInsideEdgeBrowserFolder(const char16_t* folder) {
  static constexpr char16_t marker[] = u"\\edge\\application";
  for (const char16_t* start = folder; start && *start; ++start) {
    std::size_t i = 0;
    while (marker[i] != u'\0' &&
           (ascii::toLower(start[i]) == marker[i] || (isPathSeparator(marker[i]) && isPathSeparator(start[i])))) {
      ++i;
    }
    if (marker[i] == u'\0' && (start[i] == u'\0' || isPathSeparator(start[i]))) return true;
  }
  return false;
}

bool isAbsolutePath(const char16_t* folder) {
  if (!folder) return false;
  if (ascii::isLetter(folder[0]) && folder[1] == u':' && isPathSeparator(folder[2])) return true;
  return isPathSeparator(folder[0]) && isPathSeparator(folder[1]) && folder[2] != u'\0' && !isPathSeparator(folder[2]);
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
  const std::span<const std::uint8_t> bytes(data, size);
  if (read16(bytes, 0) < fixedOffset + fixedSize || read16(bytes, 2) < fixedSize) return false;
  for (std::size_t i = 0; i < sizeof key / sizeof key[0]; ++i) {
    if (read16(bytes, keyOffset + 2 * i) != key[i]) return false;
  }
  if (read32(bytes, fixedOffset) != fixedSignature) return false;
  const std::uint32_t high = read32(bytes, fixedOffset + 8);
  const std::uint32_t low = read32(bytes, fixedOffset + 12);
  version = Version{{high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF}};
  return true;
}

bool appendWhole(char16_t* buffer, std::size_t capacity, std::size_t& size, std::u16string_view text) {
  if (text.size() >= capacity - size) return false;
  for (const char16_t c : text) buffer[size++] = c;
  buffer[size] = u'\0';
  return true;
}

}  // namespace tessalune::fallback
