#include "tests/support/json_object.h"

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

namespace tessalune::test {
namespace {

// RapidJSON checks the raw bytes of the text, but a lone low surrogate written as \u escape comes
// out as the UTF-8 of a surrogate: no string of ours may hold one.
bool isWellFormedUtf8(std::string_view text) {
  rapidjson::MemoryStream bytes(text.data(), text.size());
  while (bytes.Tell() < text.size()) {
    unsigned codePoint = 0;
    if (!rapidjson::UTF8<char>::Decode(bytes, &codePoint)) return false;
  }
  return true;
}

std::optional<JsonValue> flatValue(const rapidjson::Value& value) {
  if (value.IsNull()) return JsonValue(nullptr);
  if (value.IsBool()) return JsonValue(value.GetBool());
  // Integers only: a fraction, an exponent or a value past 64 bits would be a different number here.
  if (value.IsInt64()) return JsonValue(std::int64_t{value.GetInt64()});
  if (value.IsString()) {
    std::string text(value.GetString(), value.GetStringLength());
    if (!isWellFormedUtf8(text)) return std::nullopt;
    return JsonValue(std::move(text));
  }
  return std::nullopt;
}

}  // namespace

bool JsonObject::isNull(std::string_view key) const {
  const auto found = members_.find(key);
  return found != members_.end() && std::holds_alternative<std::nullptr_t>(found->second);
}

template <class T>
std::optional<T> JsonObject::member(std::string_view key) const {
  const auto found = members_.find(key);
  if (found == members_.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

std::optional<std::string> JsonObject::text(std::string_view key) const { return member<std::string>(key); }

std::optional<std::int64_t> JsonObject::number(std::string_view key) const { return member<std::int64_t>(key); }

std::optional<bool> JsonObject::flag(std::string_view key) const { return member<bool>(key); }

std::optional<JsonObject> parseJsonObject(std::string_view text) {
  rapidjson::Document document;
  // The whole text must be the one value: trailing text is an error (no kParseStopWhenDoneFlag).
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;

  std::map<std::string, JsonValue, std::less<>> members;
  for (const auto& member : document.GetObject()) {
    const std::string key(member.name.GetString(), member.name.GetStringLength());
    std::optional<JsonValue> value = flatValue(member.value);
    // A repeated key would hide one of the values from every assertion.
    if (!isWellFormedUtf8(key) || !value || !members.emplace(key, std::move(*value)).second) return std::nullopt;
  }
  return JsonObject(std::move(members));
}

}  // namespace tessalune::test
