#pragma once
// A page's call to the host, as the page sends it through the bridge: the text of one JSON object
// {"id": integer, "method": string, "params": [...]}, and the script that answers it in the page.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "common/log.h"
#include "common/log_lines.h"

namespace tessalune {

inline constexpr std::string_view noParams = "[]";

struct PageCall {
  std::int64_t id = 0;
  std::string method;
  // The params array as the page wrote it, not decoded: a view into the decoded text, so the call
  // copies none of it (noParams when the call has none, or null).
  std::string_view params = noParams;
};

struct PageCallError {
  std::string description;
};

using DecodedPageCall = std::variant<PageCall, PageCallError>;

// Accepts one JSON value with optional white space around it: an object, or null (a call with
// id 0). Keys match "id", "method" and "params" whatever their letter case; other keys are ignored.
// A repeated key is applied again, except that a null leaves "id" and "method" as they were (it
// empties "params"). "id" must be an integer literal within the signed 64-bit range, "method" a
// string, "params" an array of any JSON values. Anything else is an error with a description.
// Nesting depth and length are limited only by memory: the reader keeps no native stack per level.
// The call's params are a view into `text`.
DecodedPageCall decodePageCall(std::string_view text);

// "window._rpc[<id>].resolve(<result>); window._rpc[<id>] = undefined"
std::string replyScript(std::int64_t id, std::string_view result);

// A function the page may call through the bridge: takes the call's params array as the page wrote
// it and gives the JSON text of the result.
using HostFunction = std::function<std::string(std::string_view params)>;

// The bridge's call step for one page message: decodes the text, runs the host function the call
// names and hands the reply script to `queueReply`. `findHostFunction(method)` gives an empty
// function for a method the host does not offer, which is answered with null, its params never
// decoded. A text that is no call is logged as "invalid RPC message: <description>" and gets no
// reply. (A template, so that the bridge's lambdas (page_bridge.cpp) are called directly, not through
// std::function.)
template <class FindHostFunction, class QueueReply>
void answerPageCall(std::string_view text, FindHostFunction&& findHostFunction, QueueReply&& queueReply) {
  const DecodedPageCall decoded = decodePageCall(text);
  if (const auto* error = std::get_if<PageCallError>(&decoded)) {
    logLine(std::string(logLines::invalidPageCall) + error->description);
    return;
  }
  const PageCall& call = std::get<PageCall>(decoded);
  const HostFunction function = findHostFunction(std::string_view(call.method));
  const std::string result = function ? function(call.params) : "null";
  queueReply(replyScript(call.id, result));
}

}  // namespace tessalune
