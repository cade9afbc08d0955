// Whole-process benchmarks of tessalune.exe, run under Wine by bench/run. Every measured run is a
// fresh process started here, with the stand-in engine beside it. The start's steps are stamped as
// they happen, each as the time since the process was created (GetProcessTimes) on the system's
// clock: the first line of main and the window shown by the benchmark's copies of the programs
// (start_stamps.cpp), the loader's load, the environment asked for, its completion, the controller's
// and Navigate by the stand-in's trace (measure_process=1).
//
//   shell_bench WORKDIR startup ROUNDS [PROGRAM...]   each PROGRAM (tessalune_timeline.exe, the
//                                          program with its first line stamped, when none is
//                                          named), bare_window.exe and minimal_host.exe, one of
//                                          each a round, the order rotated round by round, after a
//                                          round that is not counted
//   shell_bench WORKDIR burst CALLS RUNS   CALLS page calls through tessalune.exe's bridge, RUNS times
//
// Prints a line with the start-up's ratio to the minimal host, then rows of a Markdown table
// (measure | tessalune | reference | ratio or delta | goal), and leaves every sample in WORKDIR as CSV.
#include <windows.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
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

    // Every run's trace is kept, for bench/run to hold the runs to the engine's rules.
    const std::string trace = tessalune::test::readFile(trace_);
    std::ofstream(std::filesystem::path(work_ + L"\\traces.jsonl"), std::ios::binary | std::ios::app) << trace;
    for (const std::string& line : tessalune::test::splitLines(trace)) {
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

// What a program of the benchmark wrote on its standard output, each line a JSON object of numbers
// ({"mainSinceProcessStartUs":N} from start_stamps.cpp, a reference program's own report), as one.
std::map<std::string, long long> reported(const Run& run, std::string_view program) {
  std::map<std::string, long long> numbers;
  for (const std::string& line : tessalune::test::splitLines(run.output)) {
    rapidjson::Document report;
    report.Parse(line.data(), line.size());
    if (report.HasParseError() || !report.IsObject()) {
      throw Failure(std::string(program) + " wrote no measure: \"" + run.output + "\"");
    }
    for (const auto& member : report.GetObject()) {
      if (member.value.IsInt64()) numbers[member.name.GetString()] = member.value.GetInt64();
    }
  }
  return numbers;
}

long long reportedNumber(const std::map<std::string, long long>& numbers, const std::string& key,
                         const std::string& program) {
  const auto found = numbers.find(key);
  if (found == numbers.end()) throw Failure(program + " reported no " + key);
  return found->second;
}

// The start's steps in the order they come, each stamped as the time since the process's creation.
enum Step { mainStep, shownStep, loadedStep, requestedStep, environmentStep, controllerStep, navigatedStep, steps };
constexpr const char* stepNames[steps] = {"first line of `main`",
                                          "window shown",
                                          "loader loaded (the stand-in's DLL)",
                                          "environment asked for",
                                          "environment's completion",
                                          "controller's completion",
                                          "`Navigate`"};

// The times and peaks of one run of the program or the minimal host: its own stamps of main and of
// its window shown, the stand-in's trace for the rest.
struct EngineRun {
  long long stepUs[steps];
  long long peakAtNavigate;
  long long peakAtClose;
};

EngineRun engineRun(const Run& run, const std::string& name) {
  const rapidjson::Value* request = lineWithCall(run, "CreateCoreWebView2EnvironmentWithOptions");
  const rapidjson::Value* navigate = lineWithCall(run, "Navigate");
  const rapidjson::Value* close = lineWithCall(run, "closeWindow");
  EngineRun engine{};
  const std::map<std::string, long long> stamps = reported(run, name);
  engine.stepUs[mainStep] = reportedNumber(stamps, "mainSinceProcessStartUs", name);
  engine.stepUs[shownStep] = reportedNumber(stamps, "shownSinceProcessStartUs", name);
  engine.stepUs[loadedStep] = numberIn(request, "loadedSinceProcessStartUs", name + "'s environment request");
  engine.stepUs[requestedStep] = numberIn(request, "sinceProcessStartUs", name + "'s environment request");
  engine.stepUs[environmentStep] =
      numberIn(lineWithCall(run, "environmentCompleted"), "sinceProcessStartUs", name + "'s environment completion");
  engine.stepUs[controllerStep] =
      numberIn(lineWithCall(run, "controllerCompleted"), "sinceProcessStartUs", name + "'s controller completion");
  engine.stepUs[navigatedStep] = numberIn(navigate, "sinceProcessStartUs", name + "'s Navigate");
  engine.peakAtNavigate = numberIn(navigate, "peakWorkingSetBytes", name + "'s Navigate");
  engine.peakAtClose = numberIn(close, "peakWorkingSetBytes", name + "'s close");
  return engine;
}

// One program's samples, one a round in round order, so that the same index is the same round.
struct EngineSamples {
  Samples stepMs[steps];
  Samples requestToNavigate;
  Samples peakNavigate;
  Samples peakClose;

  void add(const EngineRun& run) {
    for (int step = 0; step < steps; ++step) stepMs[step].add(milliseconds(run.stepUs[step]));
    requestToNavigate.add(milliseconds(run.stepUs[navigatedStep] - run.stepUs[requestedStep]));
    peakNavigate.add(mebibytes(run.peakAtNavigate));
    peakClose.add(mebibytes(run.peakAtClose));
  }
  // Each round's time from the step before to this one.
  Samples stepItself(int step) const {
    Samples itself;
    for (std::size_t i = 0; i < stepMs[step].values().size(); ++i) {
      itself.add(stepMs[step].values()[i] - (step == 0 ? 0.0 : stepMs[step - 1].values()[i]));
    }
    return itself;
  }
};

// The ratio of the medians, and the median of each round's own ratio: the machine's load drifts over
// a session, and a round's runs share its moment.
std::string ratio(const Samples& ours, const Samples& theirs) {
  Samples perRound;
  for (std::size_t i = 0; i < ours.values().size(); ++i) perRound.add(ours.values()[i] / theirs.values()[i]);
  return format("%.2fx", ours.median() / theirs.median()) + format(" (per round %.2fx)", perRound.median());
}

std::string delta(const Samples& ours, const Samples& theirs) {
  return format("%+.2f MiB", ours.median() - theirs.median());
}

std::string label(const std::wstring& program) {
  return program == L"tessalune_timeline.exe" ? "tessalune" : narrow(program);
}

int startup(const Launcher& launcher, int rounds, const std::vector<std::wstring>& programs) {
  // Closed as soon as its loop turns after Navigate: the start is all that is measured.
  const std::string scenario = "measure_process=1\nclose_after_navigate_ms=0\n";
  std::vector<std::wstring> executables{L"bare_window.exe", L"minimal_host.exe"};
  executables.insert(executables.end(), programs.begin(), programs.end());
  const std::size_t turns = executables.size();

  Samples bareShown, bareSizing, barePeak, bareSizedPeak;
  std::map<std::wstring, EngineSamples> engines;  // the minimal host's and each program's
  std::ofstream csv(std::filesystem::path(launcher.work() + L"\\startup.csv"));
  csv << "round,program,main_us,shown_us,sized_us,loader_loaded_us,environment_request_us,environment_completed_us,"
         "controller_completed_us,navigate_us,peak_bytes_shown,peak_bytes_sized,peak_bytes_at_navigate,"
         "peak_bytes_at_close\n";

  for (int round = -1; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < turns; ++turn) {
      const std::wstring& executable = executables[(turn + static_cast<std::size_t>(round + 1)) % turns];
      const std::string name = narrow(executable);
      const Run run = launcher.run(executable, scenario);
      const bool counted = round >= 0;
      if (executable == L"bare_window.exe") {
        const std::map<std::string, long long> report = reported(run, name);
        const long long shown = reportedNumber(report, "shownSinceProcessStartUs", name);
        const long long sized = reportedNumber(report, "sizedSinceProcessStartUs", name);
        const long long peak = reportedNumber(report, "peakWorkingSetBytes", name);
        const long long sizedPeak = reportedNumber(report, "sizedPeakWorkingSetBytes", name);
        csv << round << ',' << name << ",," << shown << ',' << sized << ",,,,,," << peak << ',' << sizedPeak << ",,\n";
        if (counted) {
          bareShown.add(milliseconds(shown));
          bareSizing.add(milliseconds(sized - shown));
          barePeak.add(mebibytes(peak));
          bareSizedPeak.add(mebibytes(sizedPeak));
        }
        continue;
      }
      const EngineRun engine = engineRun(run, name);
      csv << round << ',' << name << ',' << engine.stepUs[mainStep] << ',' << engine.stepUs[shownStep] << ",,"
          << engine.stepUs[loadedStep] << ',' << engine.stepUs[requestedStep] << ',' << engine.stepUs[environmentStep]
          << ',' << engine.stepUs[controllerStep] << ',' << engine.stepUs[navigatedStep] << ",,,"
          << engine.peakAtNavigate << ',' << engine.peakAtClose << '\n';
      if (counted) engines[executable].add(engine);
    }
  }

  const EngineSamples& host = engines[L"minimal_host.exe"];
  const std::string of = ", median of " + std::to_string(rounds);
  // The figure every change is seen by, before the table.
  for (const std::wstring& program : programs) {
    const EngineSamples& ours = engines[program];
    std::printf("Start-up, process creation to `Navigate`: %s %.1f ms, minimal host %.1f ms: %s\n",
                label(program).c_str(), ours.stepMs[navigatedStep].median(), host.stepMs[navigatedStep].median(),
                ratio(ours.stepMs[navigatedStep], host.stepMs[navigatedStep]).c_str());
  }
  for (const std::wstring& program : programs) {
    const EngineSamples& ours = engines[program];
    const std::string name = label(program);
    const std::string suffix = programs.size() > 1 ? " (" + name + ")" : "";
    std::string ofProgram = of;
    ofProgram += suffix;
    row("Process start to `Navigate`" + ofProgram, timeCell(ours.stepMs[navigatedStep]),
        "minimal host: " + timeCell(host.stepMs[navigatedStep]),
        ratio(ours.stepMs[navigatedStep], host.stepMs[navigatedStep]), "<= 1.05x");
    row("Process start to window shown" + ofProgram, timeCell(ours.stepMs[shownStep]),
        "bare window: " + timeCell(bareShown), ratio(ours.stepMs[shownStep], bareShown),
        "what it adds earns its place");
    // The timeline: each step since the process's creation, and what the step itself took (from the
    // one before) against the minimal host's.
    for (int step = 0; step < steps; ++step) {
      std::string timeline = "Start-up timeline" + suffix;
      timeline += ": ";
      timeline += stepNames[step];
      timeline += of;
      row(timeline, timeCell(ours.stepMs[step]), "minimal host: " + timeCell(host.stepMs[step]),
          format("%+.1f ms", ours.stepMs[step].median() - host.stepMs[step].median()) +
              format(" (the step itself %+.1f ms)", ours.stepItself(step).median() - host.stepItself(step).median()),
          "");
    }
    row("Environment request to `Navigate`" + ofProgram, timeCell(ours.requestToNavigate),
        "minimal host: " + timeCell(host.requestToNavigate) +
            "; bare window sized like tessalune's once shown, that step alone: " + timeCell(bareSizing),
        ratio(ours.requestToNavigate, host.requestToNavigate), "");
    row("Peak working set at `Navigate`" + ofProgram, mebibytesCell(ours.peakNavigate),
        "bare window, shown: " + mebibytesCell(barePeak), delta(ours.peakNavigate, barePeak), "<= +2 MiB");
    row("Peak working set at `Navigate`" + ofProgram, mebibytesCell(ours.peakNavigate),
        "bare window, sized like tessalune's: " + mebibytesCell(bareSizedPeak), delta(ours.peakNavigate, bareSizedPeak),
        "");
    row("Peak working set at `Navigate`" + ofProgram, mebibytesCell(ours.peakNavigate),
        "minimal host: " + mebibytesCell(host.peakNavigate), delta(ours.peakNavigate, host.peakNavigate), "");
    row("Peak working set at close" + ofProgram, mebibytesCell(ours.peakClose),
        "minimal host: " + mebibytesCell(host.peakClose), delta(ours.peakClose, host.peakClose), "");
  }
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
  std::fprintf(stderr,
               "usage: shell_bench WORKDIR startup ROUNDS [PROGRAM...] | shell_bench WORKDIR burst CALLS RUNS\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return usage();
  const Launcher launcher(argv[1]);
  const std::wstring what = argv[2];
  try {
    if (what == L"startup") {
      std::vector<std::wstring> programs(argv + 4, argv + argc);
      if (programs.empty()) programs.emplace_back(L"tessalune_timeline.exe");
      return startup(launcher, std::max(1, _wtoi(argv[3])), programs);
    }
    if (what == L"burst" && argc == 5) {
      return burst(launcher, std::max(1, _wtoi(argv[3])), std::max(1, _wtoi(argv[4])));
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "shell_bench: %s\n", failure.what());
    return 1;
  }
  return usage();
}
