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

// The value of a hexadecimal digit, either case, or -1 for any other character.
template <class Char>
constexpr int hexValue(Char c) {
  if (isDigit(c)) return static_cast<int>(c - Char('0'));
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
  return -1;
}

// A visible character or the space: no control character, nothing outside ASCII.
template <class Char>
constexpr bool isPrintable(Char c) {
  return c >= Char(0x20) && c < Char(0x7F);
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
