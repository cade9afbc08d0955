#pragma once
// The window's size is taken from the primary screen: 80% of each side, rounded down.
#include <cstdint>

namespace tessalune {

struct ScreenSize {
  std::int64_t width;
  std::int64_t height;
};

struct ClientSize {
  std::int64_t width;
  std::int64_t height;
};

inline constexpr double windowScreenFraction = 0.8;

// Double precision and truncation toward zero, so no side is ever rounded up.
constexpr std::int64_t clientSide(std::int64_t screenSide) {
  return static_cast<std::int64_t>(static_cast<double>(screenSide) * windowScreenFraction);
}

constexpr ClientSize clientSizeFor(ScreenSize screen) { return {clientSide(screen.width), clientSide(screen.height)}; }

}  // namespace tessalune
