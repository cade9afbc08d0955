#include "page/page_call.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/ascii.h"

namespace tessalune {
namespace {

// Iterative: nesting costs heap, never native stack. Numbers as text: 7 is told from 7.0 and 7e0,
// and any length of digits is read without rounding.
constexpr unsigned parseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

constexpr std::string_view notAnObject = "the message is not a JSON object or null";

enum class Field { other, id, method, params };
enum class Value { null, boolean, number, string, object, array };

using ascii::hexValue;
using ascii::isDigit;

Field fieldNamed(std::string_view key) {
  if (ascii::equalsIgnoringCase(key, "id")) return Field::id;
  if (ascii::equalsIgnoringCase(key, "method")) return Field::method;
  if (ascii::equalsIgnoringCase(key, "params")) return Field::params;
  return Field::other;
}

// Receives the reader's events and builds the call. Depth 1 is the object's members. The params
// array is cut from the original text by the stream's position, which at a bracket is the bracket
// itself: the iterative reader reports a bracket before it takes it.
class CallReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CallReader> {
 public:
  CallReader(std::string_view original, const rapidjson::MemoryStream& stream) : original_(original), stream_(stream) {}

  bool Null() { return scalar(Value::null, {}); }
  bool Bool(bool) { return scalar(Value::boolean, {}); }
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    return scalar(Value::number, original_.substr(position() - length, length));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) { return scalar(Value::string, {text, length}); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1) field_ = fieldNamed({text, length});
    return true;
  }
  bool StartObject() { return open(Value::object); }
  bool StartArray() { return open(Value::array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  PageCall& call() { return call_; }
  const std::string& fault() const { return fault_; }

 private:
  std::size_t position() const { return stream_.Tell(); }

  bool fail(std::string_view description) {
    fault_ = description;
    return false;
  }

  bool scalar(Value kind, std::string_view text) {
    if (depth_ == 0) return kind == Value::null || fail(notAnObject);
    if (depth_ == 1) return memberValue(kind, text);
    return true;
  }

  bool open(Value kind) {
    if (depth_ == 0 && kind != Value::object) return fail(notAnObject);
    if (depth_ == 1 && !memberValue(kind, {})) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (inParams_ && depth_ == 1) {
      call_.params = original_.substr(paramsStart_, position() + 1 - paramsStart_);
      inParams_ = false;
    }
    return true;
  }

  bool memberValue(Value kind, std::string_view text) {
    switch (field_) {
      case Field::id:
        if (kind == Value::null) return true;
        if (kind != Value::number) return fail("id is not an integer");
        return readId(text);
      case Field::method:
        if (kind == Value::null) return true;
        if (kind != Value::string) return fail("method is not a string");
        call_.method.assign(text);
        return true;
      case Field::params:
        if (kind != Value::null && kind != Value::array) return fail("params is not an array");
        call_.params = noParams;
        if (kind == Value::array) {
          inParams_ = true;
          paramsStart_ = position();
        }
        return true;
      case Field::other: return true;
    }
    return true;
  }

  bool readId(std::string_view literal) {
    if (literal.find_first_of(".eE") != std::string_view::npos) return fail("id is not an integer");
    std::int64_t id = 0;
    // The reader has checked the literal's form: an optional minus and digits without a leading zero.
    if (std::from_chars(literal.data(), literal.data() + literal.size(), id).ec != std::errc{}) {
      return fail("id is beyond the signed 64-bit range");
    }
    call_.id = id;
    return true;
  }

  std::string_view original_;
  const rapidjson::MemoryStream& stream_;
  PageCall call_;
  std::string fault_;
  std::size_t depth_ = 0;
  Field field_ = Field::other;
  bool inParams_ = false;
  std::size_t paramsStart_ = 0;
};

std::string withOffset(std::string_view description, std::size_t offset) {
  return std::string(description) + " (offset " + std::to_string(offset) + ")";
}

std::string syntaxError(const rapidjson::ParseResult& result) {
  if (result.Code() == rapidjson::kParseErrorDocumentRootNotSingular) {
    return withOffset("trailing text after the value", result.Offset());
  }
  return withOffset(rapidjson::GetParseError_En(result.Code()), result.Offset());
}

// Reads `readable`, whose tokens all sit at the same offsets as in `original`; the params array and
// the id's digits are taken from `original`.
DecodedPageCall readCall(std::string_view readable, std::string_view original, rapidjson::ParseErrorCode& code) {
  rapidjson::MemoryStream stream(readable.data(), readable.size());
  CallReader reader(original, stream);
  // Given an allocator, the reader does not make one of its own on the heap.
  rapidjson::CrtAllocator allocator;
  rapidjson::Reader parser(&allocator);
  const rapidjson::ParseResult result = parser.Parse<parseFlags>(stream, reader);
  code = result.Code();
  if (result.IsError()) return PageCallError{reader.fault().empty() ? syntaxError(result) : reader.fault()};
  // The stream shows a NUL character as the end of the text, so the reader stops there.
  if (stream.Tell() != readable.size()) {
    return PageCallError{withOffset("trailing text after the value", stream.Tell())};
  }
  return std::move(reader.call());
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1 if there is none.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The end of the JSON number that starts at `at`, and whether it has an exponent; {at, false} when
// no number starts there.
std::pair<std::size_t, bool> numberAt(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && isDigit(text[i])) ++i;
  } else {
    return {at, false};
  }
  if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    i += 2;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && isDigit(text[exponent])) {
      while (exponent < text.size() && isDigit(text[exponent])) ++exponent;
      return {exponent, true};
    }
  }
  return {i, false};
}

// RapidJSON refuses two things that JSON allows: an escaped high surrogate without its low half
// (which a page's JSON.stringify writes for a broken string), and a number beyond the range of a
// double. This copy writes each as a token of the same length that it accepts, "\ufffd" and
// "0.0...", so the copy has the original's structure at the original's offsets.
std::string readableCopy(std::string_view text) {
  std::string copy(text);
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '-' || isDigit(c)) {
        const auto [end, hasExponent] = numberAt(text, i);
        if (end == i) continue;
        // Only an exponent or a great many digits can leave a double's range; both are 3+ long.
        if (hasExponent || end - i > 18) copy.replace(i, end - i, "0." + std::string(end - i - 2, '0'));
        i = end - 1;
      }
    } else if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const int unit = escapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int next = escapedUnit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 11;
        } else {
          copy.replace(i, 6, "\\ufffd");
          i += 5;
        }
      } else {
        i += unit >= 0 ? 5 : 1;
      }
    }
  }
  return copy;
}

// Inlined where the reply is composed, the fixed pieces' lengths are known when compiled: a few
// moves each rather than a call.
char* put(char* out, std::string_view text) { return std::ranges::copy(text, out).out; }

}  // namespace

DecodedPageCall decodePageCall(std::string_view text) {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  DecodedPageCall decoded = readCall(text, text, code);
  if (code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid || code == rapidjson::kParseErrorNumberTooBig) {
    decoded = readCall(readableCopy(text), text, code);
  }
  return decoded;
}

std::string replyScript(std::int64_t id, std::string_view result) {
  char digits[20];
  const char* const idEnd = std::to_chars(std::begin(digits), std::end(digits), id).ptr;
  const std::string_view idText(digits, static_cast<std::size_t>(idEnd - digits));
  std::string script(
      sizeof "window._rpc[].resolve(); window._rpc[] = undefined" - 1 + 2 * idText.size() + result.size(), '\0');
  char* out = script.data();
  out = put(out, "window._rpc[");
  out = put(out, idText);
  out = put(out, "].resolve(");
  out = put(out, result);
  out = put(out, "); window._rpc[");
  out = put(out, idText);
  put(out, "] = undefined");
  return script;
}

}  // namespace tessalune
