// Decoding a page call and composing its reply, on any text: nothing crashes, a reply is composed
// exactly for the texts the decoder accepts, and what it accepts agrees with a reading of the same
// text through RapidJSON's document model by the rules, written separately from the decoder.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "page/page_call.h"

namespace {

using tessalune::DecodedPageCall;
using tessalune::PageCall;
using tessalune::PageCallError;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for the text of %zu bytes\n", what, text.size());
  std::abort();
}

// The whole text as one JSON document (integers as int64 where they fit); nothing when RapidJSON
// refuses it. `undecidable` when RapidJSON refuses what JSON allows (the decoder reads those).
struct Document {
  std::optional<rapidjson::Document> value;
  bool undecidable = false;
};

Document parse(std::string_view text) {
  Document document;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Document parsed;
  parsed.ParseStream<rapidjson::kParseIterativeFlag>(stream);
  const rapidjson::ParseErrorCode code = parsed.GetParseError();
  document.undecidable =
      code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid || code == rapidjson::kParseErrorNumberTooBig;
  // A NUL byte looks like the end of the text to the stream.
  if (!parsed.HasParseError() && stream.Tell() == text.size()) document.value = std::move(parsed);
  return document;
}

bool sameKey(const rapidjson::Value& key, std::string_view name) {
  const std::string_view text(key.GetString(), key.GetStringLength());
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != name[i]) return false;
  }
  return true;
}

// Equal values, members compared in order: RapidJSON's own comparison looks members up by name, so
// an object with a repeated key would differ from itself.
bool sameValue(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.GetType() != b.GetType()) return false;
  if (a.IsObject()) {
    if (a.MemberCount() != b.MemberCount()) return false;
    for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y) {
      if (x->name != y->name || !sameValue(x->value, y->value)) return false;
    }
    return true;
  }
  if (a.IsArray()) {
    if (a.Size() != b.Size()) return false;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The call the rules make of a document, or nothing if they refuse it; params as document values.
struct Expected {
  std::int64_t id = 0;
  std::string method;
  const rapidjson::Value* params = nullptr;
};

std::optional<Expected> byTheRules(const rapidjson::Value& root) {
  Expected call;
  if (root.IsNull()) return call;
  if (!root.IsObject()) return std::nullopt;
  for (const auto& member : root.GetObject()) {
    const rapidjson::Value& value = member.value;
    if (sameKey(member.name, "id")) {
      if (value.IsNull()) continue;
      if (!value.IsInt64()) return std::nullopt;
      call.id = value.GetInt64();
    } else if (sameKey(member.name, "method")) {
      if (value.IsNull()) continue;
      if (!value.IsString()) return std::nullopt;
      call.method.assign(value.GetString(), value.GetStringLength());
    } else if (sameKey(member.name, "params")) {
      if (!value.IsNull() && !value.IsArray()) return std::nullopt;
      call.params = value.IsNull() ? nullptr : &value;
    }
  }
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DecodedPageCall decoded = tessalune::decodePageCall(text);
  const auto* call = std::get_if<PageCall>(&decoded);

  // The call step: a reply for an accepted call, nothing otherwise.
  std::optional<std::string> reply;
  if (call != nullptr) reply = tessalune::replyScript(call->id, "null");
  if (reply.has_value() != (call != nullptr)) fail("a reply without a call, or a call without one", text);
  if (call == nullptr && std::get<PageCallError>(decoded).description.empty()) fail("an error without words", text);
  if (call != nullptr) {
    const std::string id = std::to_string(call->id);
    if (*reply != "window._rpc[" + id + "].resolve(null); window._rpc[" + id + "] = undefined") {
      fail("a malformed reply", text);
    }
  }

  const Document document = parse(text);
  if (document.undecidable) return 0;
  const std::optional<Expected> expected = document.value ? byTheRules(*document.value) : std::nullopt;
  if (expected.has_value() != (call != nullptr)) fail("the decoder and the rules disagree on acceptance", text);
  if (call == nullptr) return 0;

  if (call->id != expected->id) fail("another id", text);
  if (call->method != expected->method) fail("another method", text);
  // The params' text is the array the document holds there, and nothing around it.
  const std::string_view raw = call->params;
  if (raw.empty() || raw.front() != '[' || raw.back() != ']') fail("params with margins", text);
  const Document params = parse(raw);
  const rapidjson::Value noParams(rapidjson::kArrayType);
  if (!params.value || !sameValue(*params.value, expected->params ? *expected->params : noParams)) {
    fail("the params' text is not their value", text);
  }
  return 0;
}
