#include "tests/standin/scenario.h"

#include <charconv>
#include <string>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace standin {
namespace {

// A burst bigger than this is a typo rather than a test.
constexpr uint32_t largest_burst = 1'000'000;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

template <class Integer>
bool parse_integer(std::string_view text, Integer& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && error == std::errc{} && stop == end;
}

// "0x80004005" as the codes are written everywhere else; plain decimal also works.
bool parse_hresult(std::string_view text, HRESULT& out) {
  uint32_t value = 0;
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (!parse_integer(hex ? text.substr(2) : text, value, hex ? 16 : 10)) return false;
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
  if (!parse_integer(text, value)) return false;
  out = value;
  return true;
}

bool parse_optional_count(std::string_view text, std::optional<unsigned>& out) {
  unsigned value = 0;
  if (!parse_milliseconds(text, value)) return false;
  out = value;
  return true;
}

bool parse_json(std::string_view text, rapidjson::Document& document) {
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  return !document.HasParseError();
}

bool add_event(Scenario& s, PageEvent::Kind kind, std::string text) {
  PageEvent& event = s.page_events.emplace_back();
  event.kind = kind;
  event.text = std::move(text);
  return true;
}

bool add_message(Scenario& s, std::string text) { return add_event(s, PageEvent::Kind::message, std::move(text)); }

// A JSON string literal, for texts with white space at either end, line breaks or escapes.
bool add_quoted_message(Scenario& s, std::string_view value) {
  rapidjson::Document document;
  if (!parse_json(value, document) || !document.IsString()) return false;
  return add_message(s, std::string(document.GetString(), document.GetStringLength()));
}

bool add_nonstring_message(Scenario& s, std::string_view value) {
  rapidjson::Document document;
  if (!parse_json(value, document) || document.IsString()) return false;
  rapidjson::StringBuffer json;
  rapidjson::Writer<rapidjson::StringBuffer> writer(json);
  document.Accept(writer);
  return add_event(s, PageEvent::Kind::nonstring_message, json.GetString());
}

bool add_burst(Scenario& s, std::string_view value) {
  uint32_t count = 0;
  if (!parse_integer(value, count) || count == 0 || count > largest_burst) return false;
  for (uint32_t id = 1; id <= count; ++id) add_message(s, burst_call(id));
  return true;
}

// "KIND ADDRESS": the kind as the engine numbers it, any value; the address as the page has it.
bool add_permission_request(Scenario& s, std::string_view value) {
  const auto space = value.find_first_of(" \t");
  if (space == std::string_view::npos) return false;
  int32_t kind = 0;
  const std::string_view address = trim(value.substr(space));
  if (!parse_integer(value.substr(0, space), kind) || address.empty()) return false;
  add_event(s, PageEvent::Kind::permission_request, {});
  s.page_events.back().permission_kind = kind;
  s.page_events.back().address = address;
  return true;
}

// A process of the engine fails: a kind, any 32-bit value, that the event's arguments report.
bool add_process_failure(Scenario& s, std::string_view value) {
  int32_t kind = 0;
  if (!parse_integer(value, kind)) return false;
  add_event(s, PageEvent::Kind::process_failed, {});
  s.page_events.back().process_failed_kind = kind;
  return true;
}

// The same event, whose arguments fail with this code when asked for the kind.
bool add_unreadable_process_failure(Scenario& s, std::string_view value) {
  HRESULT result = S_OK;
  if (!parse_hresult(value, result) || SUCCEEDED(result)) return false;
  add_event(s, PageEvent::Kind::process_failed, {});
  s.page_events.back().process_failed_kind_result = result;
  return true;
}

bool add_then(Scenario& s, std::string_view value) {
  if (s.page_events.empty()) return false;
  std::vector<Then>& then = s.page_events.back().then;
  if (value == "message_box") {
    then.push_back(Then::message_box);
  } else if (value == "move_loop") {
    then.push_back(Then::move_loop);
  } else if (value == "close_window") {
    then.push_back(Then::close_window);
  } else {
    return false;
  }
  return true;
}

bool parse_close_during_start(std::string_view text, std::optional<CloseDuringStart>& out) {
  constexpr std::pair<std::string_view, CloseDuringStart> moments[] = {
      {"environment_queued", CloseDuringStart::environment_queued},
      {"environment_completed", CloseDuringStart::environment_completed},
      {"controller_queued", CloseDuringStart::controller_queued},
      {"controller_completed", CloseDuringStart::controller_completed},
      {"first_bounds", CloseDuringStart::first_bounds},
  };
  for (const auto& [name, moment] : moments) {
    if (text == name) {
      out = moment;
      return true;
    }
  }
  return false;
}

bool parse_hook(std::string_view text, std::optional<int>& out) {
  static constexpr std::pair<std::string_view, int> hooks[] = {
      {"getmessage", WH_GETMESSAGE}, {"msgfilter", WH_MSGFILTER}, {"cbt", WH_CBT}};
  for (const auto& [name, hook] : hooks) {
    if (text == name) {
      out = hook;
      return true;
    }
  }
  return false;
}

struct Key {
  std::string_view name;
  bool (*apply)(Scenario&, std::string_view value);
  std::string_view form = {};  // added to the report of a bad value
};

constexpr Key keys[] = {
    {"create_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.create_result); }},
    {"environment_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.environment_result); }},
    {"controller_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.controller_result); }},
    {"controller_request_result",
     [](Scenario& s, std::string_view v) { return parse_hresult(v, s.controller_request_result); }},
    {"profile_options_differ", [](Scenario& s, std::string_view v) { return parse_flag(v, s.profile_options_differ); }},
    {"delay_ms", [](Scenario& s, std::string_view v) { return parse_milliseconds(v, s.delay_ms); }},
    {"close_during_wait", [](Scenario& s, std::string_view v) { return parse_flag(v, s.close_during_wait); }},
    {"close_during_start",
     [](Scenario& s, std::string_view v) { return parse_close_during_start(v, s.close_during_start); },
     " (environment_queued, environment_completed, controller_queued, controller_completed or first_bounds)"},
    {"close_after_navigate_ms",
     [](Scenario& s, std::string_view v) { return parse_optional_count(v, s.close_after_navigate_ms); }},
    {"core_view_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.core_view_result); }},
    {"settings_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.settings_result); }},
    {"context_menus_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.context_menus_result); }},
    {"dev_tools_result", [](Scenario& s, std::string_view v) { return parse_hresult(v, s.dev_tools_result); }},
    {"failures_fill_out", [](Scenario& s, std::string_view v) { return parse_flag(v, s.failures_fill_out); }},
    {"page_message", [](Scenario& s, std::string_view v) { return add_message(s, std::string(v)); }},
    {"page_message_quoted", add_quoted_message, " (a JSON string literal)"},
    {"page_message_nonstring", add_nonstring_message, " (a JSON value other than a string)"},
    {"page_burst", add_burst, " (a count from 1 to 1000000)"},
    {"permission_request", add_permission_request, " (KIND ADDRESS)"},
    {"process_failed", add_process_failure, " (a kind, a 32-bit integer)"},
    {"process_failed_unreadable", add_unreadable_process_failure, " (a failure code such as 0x80004005)"},
    {"then", add_then, " (message_box, move_loop or close_window, after a page event)"},
    {"page_event_interval_ms",
     [](Scenario& s, std::string_view v) { return parse_milliseconds(v, s.page_event_interval_ms); }},
    {"modal_loop_bound_ms",
     [](Scenario& s, std::string_view v) { return parse_milliseconds(v, s.modal_loop_bound_ms); }},
    {"close_after_scripts",
     [](Scenario& s, std::string_view v) { return parse_optional_count(v, s.close_after_scripts); }},
    {"measure_process", [](Scenario& s, std::string_view v) { return parse_flag(v, s.measure_process); }},
    {"hook_refused", [](Scenario& s, std::string_view v) { return parse_hook(v, s.hook_refused); },
     " (getmessage, msgfilter or cbt)"},
};

}  // namespace

std::string burst_call(unsigned id) {
  rapidjson::StringBuffer json;
  rapidjson::Writer<rapidjson::StringBuffer> writer(json);
  writer.StartObject();
  writer.Key("id");
  writer.Uint(id);
  writer.Key("method");
  writer.String("burst");
  writer.Key("params");
  writer.StartArray();
  writer.Uint(id);
  writer.EndArray();
  writer.EndObject();
  return json.GetString();
}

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
      report(where + "bad value \"" + std::string(value) + "\" for " + std::string(name) + std::string(key->form));
    }
  }
  return scenario;
}

}  // namespace standin
