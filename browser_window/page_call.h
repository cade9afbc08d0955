#pragma once
// A page's call to the host, as the page sends it through the bridge: the text of one JSON object
// {"id": integer, "method": string, "params": [...]}, and the script that answers it in the page.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessalune {

struct HostCallMessage {
  std::int64_t id = 0;
  std::string method;
  // Each argument as the raw JSON text the page wrote, not decoded.
  std::vector<std::string> params;
};

struct PageCallError {
  std::string description;
};

using DecodedPageCall = std::variant<HostCallMessage, PageCallError>;

// Accepts one JSON value with optional white space around it: an object, or null (a call with
// id 0). Keys match "id", "method" and "params" whatever their letter case; other keys are ignored.
// A repeated key is applied again, except that a null leaves "id" and "method" as they were (it
// empties "params"). "id" must be an integer literal within the signed 64-bit range, "method" a
// string, "params" an array of any JSON values. Anything else is an error with a description.
// Nesting depth and length are limited only by memory: the reader keeps no native stack per level.
DecodedPageCall decodeHostCall(std::string_view text);

// "window._rpc[<id>].resolve(<result>); window._rpc[<id>] = undefined"
std::string replyScript(std::int64_t id, std::string_view result);

}  // namespace tessalune
