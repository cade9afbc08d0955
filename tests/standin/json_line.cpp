#include "tests/standin/json_line.h"

#include <cstdio>

#include "common/text.h"

namespace standin {

std::string to_utf8(std::wstring_view text) {
  return tessalune::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

void JsonLine::key(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  quoted(name);
  out_ += ':';
}

void JsonLine::quoted(std::string_view utf8) {
  out_ += '"';
  for (const char ch : utf8) {
    switch (ch) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
          out_ += escaped;
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

JsonLine& JsonLine::text(std::string_view name, std::string_view utf8) {
  key(name);
  quoted(utf8);
  return *this;
}

JsonLine& JsonLine::text(std::string_view name, std::wstring_view utf16) { return text(name, to_utf8(utf16)); }

JsonLine& JsonLine::nullable(std::string_view name, const wchar_t* utf16) {
  return utf16 ? text(name, std::wstring_view(utf16)) : null(name);
}

JsonLine& JsonLine::presence(std::string_view name, const void* pointer) {
  return pointer ? text(name, "non-null") : null(name);
}

JsonLine& JsonLine::number(std::string_view name, long long value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::flag(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::hex(std::string_view name, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%08x", static_cast<unsigned>(value));
  return text(name, std::string_view(digits));
}

JsonLine& JsonLine::null(std::string_view name) {
  key(name);
  out_ += "null";
  return *this;
}

}  // namespace standin
