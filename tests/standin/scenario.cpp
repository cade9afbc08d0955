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
constexpr uint32_t largestBurst = 1'000'000;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

template <class Integer>
bool parseInteger(std::string_view text, Integer& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && error == std::errc{} && stop == end;
}

// "0x80004005" as the codes are written everywhere else; plain decimal also works.
bool parseHresult(std::string_view text, HRESULT& out) {
  uint32_t value = 0;
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (!parseInteger(hex ? text.substr(2) : text, value, hex ? 16 : 10)) return false;
  out = static_cast<HRESULT>(value);
  return true;
}

bool parseFlag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

bool parseMilliseconds(std::string_view text, unsigned& out) {
  uint32_t value = 0;
  if (!parseInteger(text, value)) return false;
  out = value;
  return true;
}

bool parseOptionalCount(std::string_view text, std::optional<unsigned>& out) {
  unsigned value = 0;
  if (!parseMilliseconds(text, value)) return false;
  out = value;
  return true;
}

bool parseJson(std::string_view text, rapidjson::Document& document) {
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  return !document.HasParseError();
}

bool addEvent(Scenario& s, PageEvent::Kind kind, std::string text) {
  PageEvent& event = s.pageEvents.emplace_back();
  event.kind = kind;
  event.text = std::move(text);
  return true;
}

bool addMessage(Scenario& s, std::string text) { return addEvent(s, PageEvent::Kind::message, std::move(text)); }

// A JSON string literal, for texts with white space at either end, line breaks or escapes.
bool addQuotedMessage(Scenario& s, std::string_view value) {
  rapidjson::Document document;
  if (!parseJson(value, document) || !document.IsString()) return false;
  return addMessage(s, std::string(document.GetString(), document.GetStringLength()));
}

bool addNonstringMessage(Scenario& s, std::string_view value) {
  rapidjson::Document document;
  if (!parseJson(value, document) || document.IsString()) return false;
  rapidjson::StringBuffer json;
  rapidjson::Writer<rapidjson::StringBuffer> writer(json);
  document.Accept(writer);
  return addEvent(s, PageEvent::Kind::nonstringMessage, json.GetString());
}

bool addBurst(Scenario& s, std::string_view value) {
  uint32_t count = 0;
  if (!parseInteger(value, count) || count == 0 || count > largestBurst) return false;
  for (uint32_t id = 1; id <= count; ++id) addMessage(s, burstCall(id));
  return true;
}

// "KIND ADDRESS": the kind as the engine numbers it, any value; the address as the page has it.
bool addPermissionRequest(Scenario& s, std::string_view value) {
  const auto space = value.find_first_of(" \t");
  if (space == std::string_view::npos) return false;
  int32_t kind = 0;
  const std::string_view address = trim(value.substr(space));
  if (!parseInteger(value.substr(0, space), kind) || address.empty()) return false;
  addEvent(s, PageEvent::Kind::permissionRequest, {});
  s.pageEvents.back().permissionKind = kind;
  s.pageEvents.back().address = address;
  return true;
}

// A process of the engine fails: a kind, any 32-bit value, that the event's arguments report.
bool addProcessFailure(Scenario& s, std::string_view value) {
  int32_t kind = 0;
  if (!parseInteger(value, kind)) return false;
  addEvent(s, PageEvent::Kind::processFailed, {});
  s.pageEvents.back().processFailedKind = kind;
  return true;
}

// The same event, whose arguments fail with this code when asked for the kind.
bool addUnreadableProcessFailure(Scenario& s, std::string_view value) {
  HRESULT result = S_OK;
  if (!parseHresult(value, result) || SUCCEEDED(result)) return false;
  addEvent(s, PageEvent::Kind::processFailed, {});
  s.pageEvents.back().processFailedKindResult = result;
  return true;
}

bool addThen(Scenario& s, std::string_view value) {
  if (s.pageEvents.empty()) return false;
  std::vector<Then>& then = s.pageEvents.back().then;
  if (value == "message_box") {
    then.push_back(Then::messageBox);
  } else if (value == "move_loop") {
    then.push_back(Then::moveLoop);
  } else if (value == "close_window") {
    then.push_back(Then::closeWindow);
  } else {
    return false;
  }
  return true;
}

bool parseCloseDuringStart(std::string_view text, std::optional<CloseDuringStart>& out) {
  constexpr std::pair<std::string_view, CloseDuringStart> moments[] = {
      {"environment_queued", CloseDuringStart::environmentQueued},
      {"environment_completed", CloseDuringStart::environmentCompleted},
      {"controller_queued", CloseDuringStart::controllerQueued},
      {"controller_completed", CloseDuringStart::controllerCompleted},
      {"first_bounds", CloseDuringStart::firstBounds},
  };
  for (const auto& [name, moment] : moments) {
    if (text == name) {
      out = moment;
      return true;
    }
  }
  return false;
}

bool parseHook(std::string_view text, std::optional<int>& out) {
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
    {"create_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.createResult); }},
    {"environment_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.environmentResult); }},
    {"controller_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.controllerResult); }},
    {"controller_request_result",
     [](Scenario& s, std::string_view v) { return parseHresult(v, s.controllerRequestResult); }},
    {"profile_options_differ", [](Scenario& s, std::string_view v) { return parseFlag(v, s.profileOptionsDiffer); }},
    {"delay_ms", [](Scenario& s, std::string_view v) { return parseMilliseconds(v, s.delayMs); }},
    {"close_during_wait", [](Scenario& s, std::string_view v) { return parseFlag(v, s.closeDuringWait); }},
    {"close_during_start", [](Scenario& s, std::string_view v) { return parseCloseDuringStart(v, s.closeDuringStart); },
     " (environment_queued, environment_completed, controller_queued, controller_completed or first_bounds)"},
    {"close_after_navigate_ms",
     [](Scenario& s, std::string_view v) { return parseOptionalCount(v, s.closeAfterNavigateMs); }},
    {"core_view_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.coreViewResult); }},
    {"settings_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.settingsResult); }},
    {"context_menus_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.contextMenusResult); }},
    {"dev_tools_result", [](Scenario& s, std::string_view v) { return parseHresult(v, s.devToolsResult); }},
    {"failures_fill_out", [](Scenario& s, std::string_view v) { return parseFlag(v, s.failuresFillOut); }},
    {"page_message", [](Scenario& s, std::string_view v) { return addMessage(s, std::string(v)); }},
    {"page_message_quoted", addQuotedMessage, " (a JSON string literal)"},
    {"page_message_nonstring", addNonstringMessage, " (a JSON value other than a string)"},
    {"page_burst", addBurst, " (a count from 1 to 1000000)"},
    {"permission_request", addPermissionRequest, " (KIND ADDRESS)"},
    {"process_failed", addProcessFailure, " (a kind, a 32-bit integer)"},
    {"process_failed_unreadable", addUnreadableProcessFailure, " (a failure code such as 0x80004005)"},
    {"then", addThen, " (message_box, move_loop or close_window, after a page event)"},
    {"page_event_interval_ms",
     [](Scenario& s, std::string_view v) { return parseMilliseconds(v, s.pageEventIntervalMs); }},
    {"modal_loop_bound_ms", [](Scenario& s, std::string_view v) { return parseMilliseconds(v, s.modalLoopBoundMs); }},
    {"close_after_scripts", [](Scenario& s, std::string_view v) { return parseOptionalCount(v, s.closeAfterScripts); }},
    {"measure_process", [](Scenario& s, std::string_view v) { return parseFlag(v, s.measureProcess); }},
    {"hook_refused", [](Scenario& s, std::string_view v) { return parseHook(v, s.hookRefused); },
     " (getmessage, msgfilter or cbt)"},
};

}  // namespace

std::string burstCall(unsigned id) {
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

Scenario parseScenario(std::string_view text, const std::function<void(std::string_view)>& report) {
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
