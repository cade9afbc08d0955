#include "tests/standin/json_line.h"

#include <cstdio>

#include <rapidjson/writer.h>

#include "common/text.h"
#include "common/wide_text.h"
#include "tests/support/json_string.h"

namespace standin {
namespace {

rapidjson::SizeType jsonSize(std::string_view text) { return static_cast<rapidjson::SizeType>(text.size()); }

// RapidJSON's output stream concept, onto the end of a string.
struct Appender {
  using Ch = char;
  void Put(char c) { out->push_back(c); }
  void Flush() {}
  std::string* out;
};

using Writer = rapidjson::Writer<Appender>;

}  // namespace

std::string toUtf8(std::wstring_view text) { return tessalune::utf16ToUtf8(tessalune::asUtf16(text)); }

std::wstring toUtf16(std::string_view text) {
  const std::u16string units = tessalune::utf8ToUtf16(text);
  return {units.begin(), units.end()};
}

template <class WriteValue>
JsonLine& JsonLine::add(std::string_view key, WriteValue value) {
  if (out_.size() > 1) out_ += ',';
  out_ += tessalune::test::jsonString(key);
  out_ += ':';
  Appender appender{&out_};
  Writer writer(appender);
  value(writer);
  return *this;
}

JsonLine& JsonLine::text(std::string_view key, std::string_view utf8) {
  return add(key, [utf8](Writer& writer) { writer.String(utf8.data(), jsonSize(utf8)); });
}

JsonLine& JsonLine::text(std::string_view key, std::wstring_view utf16) { return text(key, toUtf8(utf16)); }

JsonLine& JsonLine::nullable(std::string_view key, const wchar_t* utf16) {
  return utf16 ? text(key, std::wstring_view(utf16)) : null(key);
}

JsonLine& JsonLine::presence(std::string_view key, const void* pointer) {
  return pointer ? text(key, "non-null") : null(key);
}

JsonLine& JsonLine::number(std::string_view key, long long value) {
  return add(key, [value](Writer& writer) { writer.Int64(static_cast<int64_t>(value)); });
}

JsonLine& JsonLine::flag(std::string_view key, bool value) {
  return add(key, [value](Writer& writer) { writer.Bool(value); });
}

JsonLine& JsonLine::hex(std::string_view key, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%08x", static_cast<unsigned>(value));
  return text(key, std::string_view(digits));
}

JsonLine& JsonLine::null(std::string_view key) {
  return add(key, [](Writer& writer) { writer.Null(); });
}

}  // namespace standin
