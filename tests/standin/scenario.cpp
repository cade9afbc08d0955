#include "tests/standin/scenario.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace standin {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool parse_unsigned(std::string_view text, uint32_t& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && error == std::errc{} && stop == end;
}

// "0x80004005" as the codes are written everywhere else; plain decimal also works.
bool parse_hresult(std::string_view text, HRESULT& out) {
  uint32_t value = 0;
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (!parse_unsigned(hex ? text.substr(2) : text, value, hex ? 16 : 10)) return false;
  out = static_cast<HRESULT>(value);
  return true;
}

bool parse_flag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

bool parse_milliseconds(std::string_view text, unsigned& out) {
  uint32_t value = 0;
  if (!parse_unsigned(text, value)) return false;
  out = value;
  return true;
}

struct Key {
  std::string_view name;
  bool (*apply)(Scenario&, std::string_view value);
};

constexpr Key keys[] = {
    {"create_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.create_result); }},
    {"environment_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.environment_result); }},
    {"controller_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.controller_result); }},
    {"delay_ms", [](Scenario& s, std::string_view v) { return parse_milliseconds(v, s.delay_ms); }},
    {"close_during_wait", [](Scenario& s, std::string_view v) { return parse_flag(v, s.close_during_wait); }},
    {"close_after_navigate_ms",
     [](Scenario& s, std::string_view v) {
       unsigned ms = 0;
       if (!parse_milliseconds(v, ms)) return false;
       s.close_after_navigate_ms = ms;
       return true;
     }},
};

}  // namespace

Scenario parse_scenario(std::string_view text, const std::function<void(std::string_view)>& report) {
  Scenario scenario;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;

    const std::string where = "scenario line " + std::to_string(number) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      report(where + "expected key=value, got \"" + std::string(line) + '"');
      continue;
    }
    const std::string_view name = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    const Key* key = nullptr;
    for (const Key& candidate : keys) {
      if (candidate.name == name) key = &candidate;
    }
    if (!key) {
      report(where + "unknown key \"" + std::string(name) + '"');
    } else if (!key->apply(scenario, value)) {
      report(where + "bad value \"" + std::string(value) + "\" for " + std::string(name));
    }
  }
  return scenario;
}

}  // namespace standin
