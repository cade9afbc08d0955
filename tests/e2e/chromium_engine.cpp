#include "tests/e2e/chromium_engine.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "build_settings.h"

namespace tessalune::e2e {
namespace {

using namespace std::chrono_literals;

// Chromium's start has a bound of its own inside (20 s); this one is for a helper that hangs.
constexpr auto readyBound = 40s;
// The page's whole plan, a megabyte call and a thousand-call burst included, under Wine.
constexpr auto pageBound = 90s;
constexpr auto exitBound = 15s;

std::vector<JsonObject> linesOf(const std::filesystem::path& file) {
  std::vector<JsonObject> lines;
  for (const std::string& line : test::splitLines(readFile(file))) {
    std::optional<JsonObject> object = parseJsonObject(line);
    EXPECT_TRUE(object) << file << ": not a flat JSON object: " << line.substr(0, 200);
    if (object) lines.push_back(std::move(*object));
  }
  return lines;
}

}  // namespace

ChromiumEngine::ChromiumEngine(std::filesystem::path folder, const ChromiumOptions& options)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  process_ = std::make_unique<Process>(Launch{
      .argv = {TESSALUNE_E2E_NODE, TESSALUNE_E2E_CHROMIUM_ENGINE, "--folder", folder_.string(), "--host",
               std::string(workspaceHost), "--plan", options.plan, "--chromium", options.chromium.string()},
      .extraEnvironment = {},
      .workingDirectory = folder_,
      .standardOutput = folder_ / "engine.stdout",
      .standardError = folder_ / "engine.stderr",
  });
}

std::optional<int> ChromiumEngine::waitForStandinPort() {
  const auto deadline = std::chrono::steady_clock::now() + readyBound;
  for (;;) {
    if (const std::optional<JsonObject> ready = parseJsonObject(readFile(folder_ / "engine.stdout"))) {
      if (const auto port = ready->number("standinPort")) return static_cast<int>(*port);
    }
    if (!process_->running() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<int> ChromiumEngine::waitForExit() { return process_->wait(exitBound); }

std::string ChromiumEngine::standardError() const { return readFile(folder_ / "engine.stderr"); }

std::vector<JsonObject> ChromiumEngine::pageRecords() const { return linesOf(folder_ / "page.jsonl"); }

std::vector<JsonObject> ChromiumEngine::requests() const { return linesOf(folder_ / "requests.jsonl"); }

std::vector<JsonObject> ChromiumEngine::engineEvents() const { return linesOf(folder_ / "engine.jsonl"); }

bool ChromiumEngine::waitForPageEnd() const { return waitForRecord("done"); }

bool ChromiumEngine::waitForRecord(std::string_view kind) const {
  const std::string wanted = R"("kind":")" + std::string(kind) + '"';
  const auto deadline = std::chrono::steady_clock::now() + pageBound;
  for (;;) {
    const std::string records = readFile(folder_ / "page.jsonl");
    if (records.find(wanted) != std::string::npos || records.find(R"("kind":"error")") != std::string::npos) {
      return true;
    }
    // An engine that has ended, Chromium gone, has nothing more to say.
    if (!process_->running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::vector<JsonObject> recordsOfKind(const std::vector<JsonObject>& records, std::string_view kind) {
  std::vector<JsonObject> found;
  for (const JsonObject& record : records) {
    if (record.text("kind") == kind) found.push_back(record);
  }
  return found;
}

}  // namespace tessalune::e2e
