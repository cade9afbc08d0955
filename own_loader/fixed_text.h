#pragma once
// Text of bounded length, for the paths and version texts the loader builds.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/path_text.h"
#include "own_loader/version.h"

namespace tessalune::fallback {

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
