// Decoding a page call and composing its reply, next to RapidJSON reading the same text with a
// handler that does nothing (the same reader and flags, none of our rules): the bridge should cost
// about what reading the text costs.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <variant>
#include <vector>

#include "page/dispatch_queue.h"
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

// Bytes the heap has handed out and not had back.
double heapInUse() { return static_cast<double>(mallinfo2().uordblks); }

// The bridge's memory over many calls: bursts of calls, each answered onto the dispatch queue as the
// window's call step answers it and drained as the window drains it, all bursts the size of the
// largest. Once the queue has held that burst, the heap in use stays where it is: nothing is kept
// per call. Counters, in bytes of the heap in use: after the first burst; its growth by the tenth
// (the queue's deque settling its map of blocks as its start moves along it: a few hundred bytes,
// whatever the calls' number); its growth from the tenth to the last.
void callsInBursts(benchmark::State& state) {
  const auto burst = static_cast<int>(state.range(0));
  const auto bursts = static_cast<int>(state.range(1));
  std::vector<std::string> texts;
  for (int id = 1; id <= burst; ++id) {
    texts.push_back(R"({"id":)" + std::to_string(id) + R"(,"method":"burst","params":[)" + std::to_string(id) + "]}");
  }
  tessalune::DispatchQueue tasks([] {});
  std::size_t replied = 0;
  const auto oneBurst = [&] {
    for (const std::string& text : texts) {
      tessalune::answerPageCall(
          text, [&tasks](std::string_view method) { return tasks.hostFunction(method); },
          [&tasks, &replied](std::string script) {
            tasks.post([&replied, script = std::move(script)] { replied += script.size(); });
          });
    }
    tasks.drain();
  };
  double afterFirst = 0;
  double afterTenth = 0;
  double afterLast = 0;
  for (auto _ : state) {
    for (int i = 1; i <= bursts; ++i) {
      oneBurst();
      if (i == 1) afterFirst = heapInUse();
      if (i == 10) afterTenth = heapInUse();
    }
    afterLast = heapInUse();
  }
  benchmark::DoNotOptimize(replied);
  state.counters["calls"] = static_cast<double>(burst) * bursts;
  state.counters["heapAfterFirstBurst"] = afterFirst;
  state.counters["growthToTenth"] = afterTenth - afterFirst;
  state.counters["growthAfterTenth"] = afterLast - afterTenth;
}

BENCHMARK(decodeAndReply)->DenseRange(0, 2);
BENCHMARK(bareParse)->DenseRange(0, 2);
BENCHMARK(callsInBursts)->Args({5000, 20})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
