#pragma once
// ASCII character classes and letter case, for text whose syntax is ASCII (addresses, keys, paths,
// version numbers), in narrow and UTF-16 text alike: any other character is neither a digit nor a
// letter, and keeps its case. Header-only and free of any library call, for our runtime-free
// loader too.
#include <cstddef>
#include <string_view>

namespace tessalune::ascii {

template <class Char>
constexpr bool isDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

template <class Char>
constexpr bool isLetter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

template <class Char>
constexpr Char toLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Equal once ASCII letters are folded to one case.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

}  // namespace tessalune::ascii
