#pragma once
// Windows paths as text, where "\" and "/" both separate the elements. Header-only and free of any
// library call, for our runtime-free loader too.
#include <cstddef>
#include <string_view>

namespace tessalune {

template <class Char>
constexpr bool isPathSeparator(Char c) {
  return c == Char('\\') || c == Char('/');
}

// The last element of a path, trailing separators aside: a file's name, or a folder's.
constexpr std::u16string_view lastPathElement(std::u16string_view path) {
  while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  // Not substr: its range check could throw, which our own loader has no runtime for.
  return {path.data() + start, path.size() - start};
}

}  // namespace tessalune
