// One JSON object on one line, built field by field: the stand-in's trace lines and the probe's
// answers, both read by the end-to-end driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

// UTF-16 to UTF-8 and back; an unpaired surrogate or a bad byte sequence becomes U+FFFD rather
// than ending the text.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view text);

class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view utf8);
  JsonLine& text(std::string_view key, std::wstring_view utf16);
  // A null pointer is written as JSON null.
  JsonLine& nullable(std::string_view key, const wchar_t* utf16);
  // Whether an argument was given, without its value: null or "non-null".
  JsonLine& presence(std::string_view key, const void* pointer);
  JsonLine& number(std::string_view key, long long value);
  JsonLine& flag(std::string_view key, bool value);
  // HRESULTs and window styles, as "0x%08x".
  JsonLine& hex(std::string_view key, uint32_t value);
  JsonLine& null(std::string_view key);

  // The finished object, members in the order they were added, without a line break.
  std::string str() const { return out_ + '}'; }

 private:
  // Writes the member's key, then lets `value` write its value, each through RapidJSON's writer.
  template <class WriteValue>
  JsonLine& add(std::string_view key, WriteValue value);

  std::string out_ = "{";
};

}  // namespace standin
