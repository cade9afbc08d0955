// A reader for the one-line, flat JSON objects that the stand-in engine traces and the probe and the
// loader driver print: string, integer, boolean and null members, no nesting. RapidJSON does the
// reading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tessalune::test {

using JsonValue = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;

class JsonObject {
 public:
  explicit JsonObject(std::map<std::string, JsonValue, std::less<>> members) : members_(std::move(members)) {}

  bool has(std::string_view key) const { return members_.find(key) != members_.end(); }
  bool isNull(std::string_view key) const;
  // Empty when the member is missing or of another kind, so a mismatch shows in the assertion.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::int64_t> number(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;

 private:
  template <class T>
  std::optional<T> member(std::string_view key) const;

  std::map<std::string, JsonValue, std::less<>> members_;
};

// Empty unless the whole text, surrounding whitespace aside, is one flat object.
std::optional<JsonObject> parseJsonObject(std::string_view text);

}  // namespace tessalune::test
