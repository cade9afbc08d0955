#pragma once
// The fallback loader's decisions that need no Win32: which version texts count and how they
// compare, which runtime channels are searched and in which order, and the few texts it builds.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/path_text.h"

namespace tessalune::fallback {

// major.minor.build.patch
struct Version {
  std::uint32_t parts[4]{};
};

// Reads a browser version as CompareBrowserVersions takes it, the way Microsoft's loader reads one:
// the text must start with a digit; up to four dot-separated decimal numbers are read, and reading
// stops at the first character that does not continue them, so "120.0.2210.91 beta", "120.0 x" and
// "1.2.3.4.5" are read as far as they go. Missing trailing parts count as 0; a part beyond 2^32 - 1
// counts as 2^32 - 1. Null, empty, or text that does not start with a digit is unparsable.
bool parseVersion(const char16_t* text, Version& version);

// -1, 0 or 1, as a is older than, the same as or newer than b.
int compareVersions(const Version& a, const Version& b);

// Whether the name of an installed runtime's version folder names a runtime the loader may use: it
// reads as a version (above), not older than 86.0.616.0, the oldest runtime that serves every
// interface the program calls. Missing (null), empty and "0.0.0.0" all mean "not installed".
bool isUsableRuntimeVersion(const char16_t* folderName);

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

// Whether a setting that reverses the search order asks for it: only "1" does.
bool asksForReversal(const char16_t* setting);

// The channels a ReleaseChannels policy allows: channel numbers separated by commas, spaces around
// each allowed ("2, 1"). Null, empty, or a list with anything but a channel number in it allows every
// channel, as though the policy were not set.
ChannelSet releaseChannels(const char16_t* list);

// Whether a browser folder lies in the stable Edge browser's own installation, which a fixed-version
// folder must not name.
bool isInsideEdgeBrowserFolder(const char16_t* folder);

// Whether a folder is named from a drive's root ("C:\...") or a share ("\\server\..."): a relative
// one would depend on the current folder, which a loader never searches.
bool isAbsolutePath(const char16_t* folder);

// Reads the file version from a version resource (VS_VERSIONINFO with its VS_FIXEDFILEINFO).
bool versionFromResource(const std::uint8_t* data, std::size_t size, Version& version);

// FixedText's append: the text, whole, after the size characters of the buffer, if it fits with its
// terminator. Out of line, so that the loader carries one copy of it for all its capacities.
bool appendWhole(char16_t* buffer, std::size_t capacity, std::size_t& size, std::u16string_view text);

// Text of bounded length without an allocator. An append that does not fit is refused whole: the
// text stays as it was and the append answers false, which the caller must act on. So a text is
// never cut, and no path can go on with one that was.
template <std::size_t Capacity>
class FixedText {
 public:
  static_assert(Capacity > 0);

  // Only text_[0, size_] is ever read. Clearing the whole buffer would take a memset, which the
  // loader, built without the C runtime, does not have.
  FixedText() { text_[0] = u'\0'; }  // NOLINT(cppcoreguidelines-pro-type-member-init)
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  [[nodiscard]] bool append(std::u16string_view text) { return appendWhole(text_, Capacity, size_, text); }
  [[nodiscard]] bool append(char16_t c) { return append(std::u16string_view(&c, 1)); }
  // A path element: a separator first unless the text is empty or already ends with one.
  [[nodiscard]] bool appendPathElement(std::u16string_view element) {
    while (!element.empty() && isPathSeparator(element.front())) element.remove_prefix(1);
    const bool separate = size_ > 0 && !isPathSeparator(text_[size_ - 1]);
    if (separate + element.size() >= Capacity - size_) return false;
    return (!separate || append(u'\\')) && append(element);
  }
  // major.minor.build.patch
  [[nodiscard]] bool appendVersion(const Version& version) {
    char16_t text[4 * 11];  // four parts of up to ten digits, each with a dot or the end after it
    std::size_t size = 0;
    for (const std::uint32_t part : version.parts) {
      if (size > 0) text[size++] = u'.';
      char16_t digits[10];
      std::size_t count = 0;
      for (std::uint32_t rest = part; count == 0 || rest != 0; rest /= 10) {
        digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
      }
      while (count > 0) text[size++] = digits[--count];
    }
    return append(std::u16string_view(text, size));
  }

  void clear() {
    size_ = 0;
    text_[0] = u'\0';
  }

  const char16_t* text() const { return text_; }
  std::u16string_view view() const { return {text_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  char16_t text_[Capacity];
  std::size_t size_ = 0;
};

}  // namespace tessalune::fallback
