// Decoding a page call and composing its reply, next to RapidJSON reading the same text with a
// handler that does nothing (the same reader and flags, none of our rules): the bridge should cost
// about what reading the text costs.
#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <variant>

#include "page/page_call.h"

namespace {

const std::string smallCall =
    R"({"id":42,"method":"saveDocument","params":["doc-1",{"title":"Quarterly report","pages":12},true]})";

// About 1 MB of records, as a page would send a table it imports.
std::string recordsCall() {
  std::string text = R"({"id":7,"method":"importRecords","params":[)";
  for (int i = 0; text.size() < (1 << 20); ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"Record )" + std::to_string(i) +
            R"(","tags":["alpha","beta"],"score":0.75,"active":true,"note":"a \"quoted\" word and caf\u00e9"})";
  }
  return text + "]}";
}

// About 1 MB of text in one argument, as a page would send a document it saves.
std::string documentCall() {
  std::string body;
  while (body.size() < (1 << 20)) body += R"(Lorem ipsum dolor sit amet, \"consectetur\" adipiscing elit.\n)";
  return R"({"id":8,"method":"saveDocument","params":[")" + body + R"("]})";
}

const std::string& callText(std::int64_t which) {
  static const std::string texts[] = {smallCall, recordsCall(), documentCall()};
  return texts[which];
}

void setLabel(benchmark::State& state) {
  static const char* const names[] = {"small", "1MB records", "1MB document"};
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * callText(state.range(0)).size()));
}

void decodeAndReply(benchmark::State& state) {
  const std::string& text = callText(state.range(0));
  for (auto _ : state) {
    const tessalune::DecodedPageCall decoded = tessalune::decodePageCall(text);
    const auto& call = std::get<tessalune::PageCall>(decoded);
    std::string reply = tessalune::replyScript(call.id, "null");
    benchmark::DoNotOptimize(reply);
  }
  setLabel(state);
}

void bareParse(benchmark::State& state) {
  const std::string& text = callText(state.range(0));
  for (auto _ : state) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::BaseReaderHandler<> nothing;
    rapidjson::CrtAllocator allocator;  // as the decoder sets its reader up
    rapidjson::Reader reader(&allocator);
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, nothing);
    benchmark::DoNotOptimize(result);
  }
  setLabel(state);
}

BENCHMARK(decodeAndReply)->DenseRange(0, 2);
BENCHMARK(bareParse)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
