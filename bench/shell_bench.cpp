// Whole-process benchmarks of tessalune.exe, run under Wine by bench/run. Every measured run is a
// fresh process started here, with the stand-in engine beside it; the stand-in stamps its trace with
// the time since the process was created and the peak working set (measure_process=1), and the
// reference programs measure themselves the same way, so that starting a process costs all alike.
//
//   shell_bench WORKDIR startup ROUNDS     tessalune.exe, bare_window.exe and minimal_host.exe, one
//                                          of each a round, the order rotated round by round, after
//                                          a round that is not counted
//   shell_bench WORKDIR burst CALLS RUNS   CALLS page calls through tessalune.exe's bridge, RUNS times
//
// Prints rows of a Markdown table (measure | tessalune | reference | ratio or delta | goal), and
// leaves every sample in WORKDIR as CSV.
#include <windows.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

// Hang protection only: a run that goes past it has hung.
constexpr DWORD runBoundMs = 60'000;

// For messages only: the names of our programs and the paths of the build, ASCII in practice.
std::string narrow(const std::wstring& text) {
  std::string ascii;
  for (const wchar_t c : text) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  return ascii;
}

class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct Run {
  std::string output;                      // the child's standard output
  std::vector<rapidjson::Document> trace;  // the stand-in's trace, one object a line
};

bool isCall(const rapidjson::Value& line, std::string_view call) {
  return line.HasMember("call") && line["call"].IsString() && call == line["call"].GetString();
}

const rapidjson::Value* lineWithCall(const Run& run, std::string_view call) {
  for (const rapidjson::Document& line : run.trace) {
    if (isCall(line, call)) return &line;
  }
  return nullptr;
}

long long numberIn(const rapidjson::Value* object, const char* key, std::string_view what) {
  if (object == nullptr || !object->IsObject() || !object->HasMember(key) || !(*object)[key].IsInt64()) {
    throw Failure(std::string("no ") + key + " in " + std::string(what));
  }
  return (*object)[key].GetInt64();
}

// Starts the programs of the bench's own folder in a work folder, with a scenario for the stand-in.
class Launcher {
 public:
  explicit Launcher(std::wstring work)
      : bin_(tessalune::test::ownProgramPath().parent_path().wstring()),
        work_(std::move(work)),
        scenario_(work_ + L"\\scenario.txt"),
        trace_(work_ + L"\\trace.jsonl") {}

  Run run(const std::wstring& program, const std::string& scenario) const {
    std::ofstream(std::filesystem::path(scenario_), std::ios::binary) << scenario;
    DeleteFileW(trace_.c_str());
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_SCENARIO", scenario_.c_str());
    SetEnvironmentVariableW(L"TESSALUNE_STANDIN_TRACE", trace_.c_str());

    const std::wstring path = bin_ + L"\\" + program;
    tessalune::test::ChildEnd end = tessalune::test::runProgram(
        {.commandLine = tessalune::test::commandLine({path}), .workingFolder = work_, .boundMs = runBoundMs});
    if (!end.started) {
      throw Failure("cannot start " + narrow(path) + " (error " + std::to_string(end.startError) + ")");
    }
    if (!end.inTime) throw Failure(narrow(program) + " still ran after " + std::to_string(runBoundMs) + " ms");
    if (end.exitCode != 0) throw Failure(narrow(program) + " ended with status " + std::to_string(end.exitCode));

    Run run;
    run.output = std::move(end.output);

    for (const std::string& line : tessalune::test::splitLines(tessalune::test::readFile(trace_))) {
      rapidjson::Document& parsed = run.trace.emplace_back();
      parsed.Parse(line.data(), line.size());
      if (parsed.HasParseError() || !parsed.IsObject()) throw Failure("a trace line is no JSON object: " + line);
    }
    return run;
  }

  const std::wstring& work() const { return work_; }

 private:
  std::wstring bin_;
  std::wstring work_;
  std::wstring scenario_;
  std::wstring trace_;
};

class Samples {
 public:
  void add(double value) { values_.push_back(value); }
  const std::vector<double>& values() const { return values_; }

  // Linear between the closest ranks.
  double quantile(double q) const {
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
  }
  double median() const { return quantile(0.5); }

 private:
  std::vector<double> values_;
};

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "123.4 ms (IQR 120.1-130.2)": the median and the middle half of the runs.
std::string timeCell(const Samples& samples) {
  return format("%.1f", samples.median()) + " ms (IQR " + format("%.1f", samples.quantile(0.25)) + "-" +
         format("%.1f", samples.quantile(0.75)) + ")";
}

std::string mebibytesCell(const Samples& samples) { return format("%.2f", samples.median()) + " MiB"; }

void row(const std::string& measure, const std::string& tessalune, const std::string& reference,
         const std::string& comparison, const std::string& goal) {
  std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), tessalune.c_str(), reference.c_str(), comparison.c_str(),
              goal.c_str());
}

double mebibytes(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }
double milliseconds(long long microseconds) { return static_cast<double>(microseconds) / 1000.0; }

// A reference program's own line: {"shownSinceProcessStartUs":N,"peakWorkingSetBytes":N,...}.
rapidjson::Document referenceReport(const Run& run, std::string_view program) {
  rapidjson::Document report;
  report.Parse(run.output.data(), run.output.size());
  if (report.HasParseError() || !report.IsObject()) {
    throw Failure(std::string(program) + " reported no measure: \"" + run.output + "\"");
  }
  return report;
}

// The times and peaks of one run of tessalune.exe or minimal_host.exe, from the stand-in's trace.
struct EngineRun {
  long long requestedUs;  // the environment request; the window was shown just before
  long long navigatedUs;
  long long peakAtNavigate;
  long long peakAtClose;
};

EngineRun engineRun(const Run& run, const std::string& name) {
  const rapidjson::Value* request = lineWithCall(run, "CreateCoreWebView2EnvironmentWithOptions");
  const rapidjson::Value* navigate = lineWithCall(run, "Navigate");
  const rapidjson::Value* close = lineWithCall(run, "closeWindow");
  return {numberIn(request, "sinceProcessStartUs", name + "'s environment request"),
          numberIn(navigate, "sinceProcessStartUs", name + "'s Navigate"),
          numberIn(navigate, "peakWorkingSetBytes", name + "'s Navigate"),
          numberIn(close, "peakWorkingSetBytes", name + "'s close")};
}

int startup(const Launcher& launcher, int rounds) {
  // Closed as soon as its loop turns after Navigate: the start is all that is measured.
  const std::string scenario = "measure_process=1\nclose_after_navigate_ms=0\n";
  enum Kind { program, bare, host };
  const wchar_t* const executables[] = {L"tessalune.exe", L"bare_window.exe", L"minimal_host.exe"};

  // One sample a round in each, in round order, so that the same index is the same round.
  Samples programRequest, programNavigate, programRequestToNavigate, programPeakNavigate, programPeakClose;
  Samples bareShown, bareSizing, barePeak, bareSizedPeak;
  Samples hostShown, hostRequest, hostNavigate, hostRequestToNavigate, hostPeakNavigate, hostPeakClose;
  std::ofstream csv(std::filesystem::path(launcher.work() + L"\\startup.csv"));
  csv << "round,program,shown_us,sized_us,environment_request_us,navigate_us,peak_bytes_shown,peak_bytes_sized,"
         "peak_bytes_at_navigate,peak_bytes_at_close\n";

  for (int round = -1; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const auto kind = static_cast<Kind>((turn + round + 3) % 3);
      const std::string name = narrow(executables[kind]);
      const Run run = launcher.run(executables[kind], scenario);
      const bool counted = round >= 0;
      if (kind == bare) {
        const rapidjson::Document report = referenceReport(run, name);
        const long long shown = numberIn(&report, "shownSinceProcessStartUs", name + "'s report");
        const long long sized = numberIn(&report, "sizedSinceProcessStartUs", name + "'s report");
        const long long peak = numberIn(&report, "peakWorkingSetBytes", name + "'s report");
        const long long sizedPeak = numberIn(&report, "sizedPeakWorkingSetBytes", name + "'s report");
        csv << round << ',' << name << ',' << shown << ',' << sized << ",,," << peak << ',' << sizedPeak << ",,\n";
        if (counted) {
          bareShown.add(milliseconds(shown));
          bareSizing.add(milliseconds(sized - shown));
          barePeak.add(mebibytes(peak));
          bareSizedPeak.add(mebibytes(sizedPeak));
        }
        continue;
      }
      const EngineRun engine = engineRun(run, name);
      long long shown = engine.requestedUs;
      if (kind == host) {
        const rapidjson::Document report = referenceReport(run, name);
        shown = numberIn(&report, "shownSinceProcessStartUs", name + "'s report");
      }
      csv << round << ',' << name << ',' << shown << ",," << engine.requestedUs << ',' << engine.navigatedUs << ",,,"
          << engine.peakAtNavigate << ',' << engine.peakAtClose << '\n';
      if (!counted) continue;
      if (kind == program) {
        programRequest.add(milliseconds(engine.requestedUs));
        programNavigate.add(milliseconds(engine.navigatedUs));
        programRequestToNavigate.add(milliseconds(engine.navigatedUs - engine.requestedUs));
        programPeakNavigate.add(mebibytes(engine.peakAtNavigate));
        programPeakClose.add(mebibytes(engine.peakAtClose));
      } else {
        hostShown.add(milliseconds(shown));
        hostRequest.add(milliseconds(engine.requestedUs));
        hostNavigate.add(milliseconds(engine.navigatedUs));
        hostRequestToNavigate.add(milliseconds(engine.navigatedUs - engine.requestedUs));
        hostPeakNavigate.add(mebibytes(engine.peakAtNavigate));
        hostPeakClose.add(mebibytes(engine.peakAtClose));
      }
    }
  }

  // The ratio of the medians, and the median of each round's own ratio: the machine's load drifts
  // over a session, and a round's three runs share its moment.
  const auto ratio = [](const Samples& ours, const Samples& theirs) {
    Samples perRound;
    for (std::size_t i = 0; i < ours.values().size(); ++i) perRound.add(ours.values()[i] / theirs.values()[i]);
    return format("%.2fx", ours.median() / theirs.median()) + format(" (per round %.2fx)", perRound.median());
  };
  const auto delta = [](const Samples& ours, const Samples& theirs) {
    return format("%+.2f MiB", ours.median() - theirs.median());
  };
  const std::string of = ", median of " + std::to_string(rounds);
  row("Process start to window shown" + of + " (tessalune: at its environment request, right after)",
      timeCell(programRequest), "bare window: " + timeCell(bareShown), ratio(programRequest, bareShown),
      "what it adds earns its place");
  row("Process start to environment request" + of, timeCell(programRequest),
      "minimal host: " + timeCell(hostRequest) + "; its window shown at " + timeCell(hostShown),
      ratio(programRequest, hostRequest), "");
  row("Process start to `Navigate`" + of, timeCell(programNavigate), "minimal host: " + timeCell(hostNavigate),
      ratio(programNavigate, hostNavigate), "<= 1.05x");
  row("Environment request to `Navigate`" + of, timeCell(programRequestToNavigate),
      "minimal host: " + timeCell(hostRequestToNavigate) + "; bare window sized like tessalune's once shown, " +
          "that step alone: " + timeCell(bareSizing),
      ratio(programRequestToNavigate, hostRequestToNavigate), "");
  row("Peak working set at `Navigate`" + of, mebibytesCell(programPeakNavigate),
      "bare window, shown: " + mebibytesCell(barePeak), delta(programPeakNavigate, barePeak), "<= +2 MiB");
  row("Peak working set at `Navigate`" + of, mebibytesCell(programPeakNavigate),
      "bare window, sized like tessalune's: " + mebibytesCell(bareSizedPeak), delta(programPeakNavigate, bareSizedPeak),
      "");
  row("Peak working set at `Navigate`" + of, mebibytesCell(programPeakNavigate),
      "minimal host: " + mebibytesCell(hostPeakNavigate), delta(programPeakNavigate, hostPeakNavigate), "");
  row("Peak working set at close" + of, mebibytesCell(programPeakClose),
      "minimal host: " + mebibytesCell(hostPeakClose), delta(programPeakClose, hostPeakClose), "");
  return 0;
}

int burst(const Launcher& launcher, int calls, int runs) {
  const std::string scenario = "measure_process=1\npage_burst=" + std::to_string(calls) +
                               "\nclose_after_scripts=" + std::to_string(calls) + "\n";
  Samples perSecond, peakAtClose;
  std::ofstream csv(std::filesystem::path(launcher.work() + L"\\burst.csv"));
  csv << "run,calls,first_message_us,last_reply_us,peak_bytes_at_close\n";
  for (int i = 0; i < runs; ++i) {
    const Run run = launcher.run(L"tessalune.exe", scenario);
    const rapidjson::Value* firstMessage = lineWithCall(run, "webMessageReceived");
    const rapidjson::Value* lastReply = nullptr;
    int replies = 0;
    for (const rapidjson::Document& line : run.trace) {
      if (isCall(line, "ExecuteScript")) {
        lastReply = &line;
        ++replies;
      }
    }
    if (replies != calls) {
      throw Failure(std::to_string(calls) + " page calls got " + std::to_string(replies) + " replies");
    }
    const long long first = numberIn(firstMessage, "elapsedUs", "the first page message");
    const long long last = numberIn(lastReply, "elapsedUs", "the last reply");
    const long long peak = numberIn(lineWithCall(run, "closeWindow"), "peakWorkingSetBytes", "the close");
    csv << i << ',' << calls << ',' << first << ',' << last << ',' << peak << '\n';
    perSecond.add(static_cast<double>(calls) * 1e6 / static_cast<double>(std::max(1LL, last - first)));
    peakAtClose.add(mebibytes(peak));
  }
  const std::string of = " (median of " + std::to_string(runs) + ")";
  row("Page bridge: " + std::to_string(calls) + " calls echoed and answered, first call to last reply" + of,
      format("%.0f", perSecond.median()) + " calls/s", "", "", "");
  row("Peak working set at close, after " + std::to_string(calls) + " calls" + of, mebibytesCell(peakAtClose), "", "",
      "");
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: shell_bench WORKDIR startup ROUNDS | shell_bench WORKDIR burst CALLS RUNS\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return usage();
  const Launcher launcher(argv[1]);
  const std::wstring what = argv[2];
  try {
    if (what == L"startup" && argc == 4) return startup(launcher, std::max(1, _wtoi(argv[3])));
    if (what == L"burst" && argc == 5) {
      return burst(launcher, std::max(1, _wtoi(argv[3])), std::max(1, _wtoi(argv[4])));
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "shell_bench: %s\n", failure.what());
    return 1;
  }
  return usage();
}
