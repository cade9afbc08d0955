#include "own_loader/version.h"

#include "common/ascii.h"

namespace tessalune::fallback {
namespace {

using ascii::isDigit;

// The oldest runtime that serves every interface the program calls.
constexpr Version oldestUsableRuntime{{86, 0, 616, 0}};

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

}  // namespace tessalune::fallback
