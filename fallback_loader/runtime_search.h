#pragma once
// The fallback loader's decisions that need no Win32: which version texts count and how they
// compare, which runtime channels are searched and in which order, and the few texts it builds.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstddef>
#include <cstdint>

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

// Text of bounded length without an allocator: appends past the capacity are dropped and remembered.
template <std::size_t Capacity>
class FixedText {
 public:
  static_assert(Capacity > 0);

  // Only text_[0, size_] is ever read. Clearing the whole buffer would take a memset, which the
  // loader, built without the C runtime, does not have.
  FixedText() { text_[0] = u'\0'; }  // NOLINT(cppcoreguidelines-pro-type-member-init)
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  FixedText& append(char16_t c) {
    if (size_ + 1 >= Capacity) {
      overflowed_ = true;
    } else {
      text_[size_++] = c;
      text_[size_] = u'\0';
    }
    return *this;
  }
  FixedText& append(const char16_t* text) {
    for (; text && *text; ++text) append(*text);
    return *this;
  }
  FixedText& append(const char16_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) append(text[i]);
    return *this;
  }
  // A path element: a separator first unless the text is empty or already ends with one.
  FixedText& appendPathElement(const char16_t* element) {
    if (size_ > 0 && !isPathSeparator(text_[size_ - 1])) append(u'\\');
    while (isPathSeparator(*element)) ++element;
    return append(element);
  }
  FixedText& appendNumber(std::uint32_t value) {
    char16_t digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) append(digits[--count]);
    return *this;
  }
  FixedText& appendVersion(const Version& version) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) append(u'.');
      appendNumber(version.parts[i]);
    }
    return *this;
  }

  void clear() {
    size_ = 0;
    overflowed_ = false;
    text_[0] = u'\0';
  }

  const char16_t* text() const { return text_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool overflowed() const { return overflowed_; }

 private:
  char16_t text_[Capacity];
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace tessalune::fallback
