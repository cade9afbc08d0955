// The Chromium-backed engine's Linux side (tests/chromium/engine.mjs) for one test: its HTTPS server
// with the page fixture, a headless Chromium, and the port the stand-in inside the program links to.
// It runs in a process group of its own, killed with the test; it ends by itself, Chromium with it,
// when the program's link closes or the test process dies.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/support/files.h"
#include "tests/support/json_object.h"

namespace tessalune::e2e {

using test::JsonObject;
using test::parseJsonObject;
using test::readFile;

struct ChromiumOptions {
  // What the page fixture plays: "texts", "burst", "navigation", "demo", or one that has the engine
  // fail under the page ("renderer-crash", "hang", "browser-exit"); anything else only loads.
  std::string plan;
  std::filesystem::path chromium = "/usr/bin/chromium";
};

class ChromiumEngine {
 public:
  // Starts it in `folder`, where it keeps its certificate, the server's requests and the page's records.
  ChromiumEngine(std::filesystem::path folder, const ChromiumOptions& options);

  // Waits, with a bound, for the port the stand-in links to; empty when it ended or did not get
  // there, and then standardError() says why.
  std::optional<int> waitForStandinPort();
  std::optional<int> waitForExit();
  std::string standardError() const;

  // The page's records (POST /report), and every request the server got, in order.
  std::vector<JsonObject> pageRecords() const;
  std::vector<JsonObject> requests() const;
  // Each process failure the engine reported to the stand-in, and each answer of a renderer that had
  // been silent (engine.jsonl).
  std::vector<JsonObject> engineEvents() const;
  // Polls the page's records, with a bound, until one of kind "done" or "error" is there; false
  // when the bound passed or the engine ended first.
  bool waitForPageEnd() const;
  // The same for the first record of `kind`.
  bool waitForRecord(std::string_view kind) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Process> process_;
};

// The records of one kind.
std::vector<JsonObject> recordsOfKind(const std::vector<JsonObject>& records, std::string_view kind);

}  // namespace tessalune::e2e
