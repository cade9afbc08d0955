#include "tests/e2e/json_object.h"

#include <charconv>

#include "common/text.h"

namespace tessalune::e2e {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  std::optional<JsonObject> object() {
    std::map<std::string, JsonValue, std::less<>> members;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        std::optional<std::string> key = string();
        if (!key || !take(':')) return std::nullopt;
        std::optional<JsonValue> member = value();
        // A repeated key would hide one of the values from every assertion.
        if (!member || !members.emplace(std::move(*key), std::move(*member)).second) return std::nullopt;
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skipSpace();
    if (!rest_.empty()) return std::nullopt;
    return JsonObject(std::move(members));
  }

 private:
  void skipSpace() {
    while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\r' || rest_[0] == '\n')) {
      rest_.remove_prefix(1);
    }
  }

  bool take(char expected) {
    skipSpace();
    if (rest_.empty() || rest_[0] != expected) return false;
    rest_.remove_prefix(1);
    return true;
  }

  bool takeWord(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }

  std::optional<JsonValue> value() {
    skipSpace();
    if (rest_.empty()) return std::nullopt;
    if (rest_[0] == '"') {
      std::optional<std::string> text = string();
      if (!text) return std::nullopt;
      return JsonValue(std::move(*text));
    }
    if (takeWord("null")) return JsonValue(nullptr);
    if (takeWord("true")) return JsonValue(true);
    if (takeWord("false")) return JsonValue(false);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), number);
    if (error != std::errc{} || end == rest_.data()) return std::nullopt;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return JsonValue(number);
  }

  std::optional<unsigned> hex4() {
    unsigned unit = 0;
    if (rest_.size() < 4) return std::nullopt;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + 4, unit, 16);
    if (error != std::errc{} || end != rest_.data() + 4) return std::nullopt;
    rest_.remove_prefix(4);
    return unit;
  }

  // \uXXXX, with a surrogate pair read as one character; a lone surrogate is malformed.
  bool unicodeEscape(std::string& out) {
    const std::optional<unsigned> unit = hex4();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    std::u16string units{static_cast<char16_t>(*unit)};
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (!takeWord("\\u")) return false;
      const std::optional<unsigned> low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      units += static_cast<char16_t>(*low);
    }
    out += utf16ToUtf8(units);
    return true;
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (!rest_.empty()) {
      const char c = rest_[0];
      rest_.remove_prefix(1);
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (rest_.empty()) return std::nullopt;
      const char escape = rest_[0];
      rest_.remove_prefix(1);
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicodeEscape(out)) return std::nullopt;
          break;
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view rest_;
};

template <class T>
std::optional<T> member(const std::map<std::string, JsonValue, std::less<>>& members, std::string_view key) {
  const auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

}  // namespace

bool JsonObject::isNull(std::string_view key) const { return member<std::nullptr_t>(members_, key).has_value(); }

std::optional<std::string> JsonObject::text(std::string_view key) const { return member<std::string>(members_, key); }

std::optional<std::int64_t> JsonObject::number(std::string_view key) const {
  return member<std::int64_t>(members_, key);
}

std::optional<bool> JsonObject::flag(std::string_view key) const { return member<bool>(members_, key); }

std::optional<JsonObject> parseJsonObject(std::string_view text) { return Reader(text).object(); }

}  // namespace tessalune::e2e
