// Mapping the loader tessalune.exe carries from memory against LoadLibraryExW of the same DLL
// from disk. Like the program, this benchmark carries that image's thread-local start values in its
// own TLS template, which is what lets it map the image at all.
//
// A DLL stays loaded once loaded (a mapped image is never unloaded, and LoadLibrary of a loaded DLL
// only counts a reference), so each measurement is the first load in a fresh process: the benchmark
// starts itself once per measurement, alternating the two ways round by round, and each child times
// its one load with QueryPerformanceCounter. Before its clock starts, each child reads the file (the
// program carries the image in memory already; LoadLibrary still reads the file itself, inside its
// time) and loads the libraries the DLL imports, so that both ways time only their own work. One
// round of each is run first and not counted, so that both find the file in the system's cache.
//
// usage: memory_load_bench [ROUNDS]   (ROUNDS loads each way, 30 by default)
// It prints which image it loaded ("image KIND PATH", KIND as the build names it: own, microsoft or
// file), a table of the two ways and the ratio of their medians.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/system_error.h"
#include "common/wide_text.h"
#include "mapper/mapper.h"
#include "mapper/pe_image.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wine_path.h"

namespace {

using namespace tessalune;

double microsecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// The libraries it imports, loaded before the clock starts: their first load costs the same either
// way and, under Wine, can take far longer than mapping the DLL itself (user32, gdi32).
bool loadImports(const std::vector<std::uint8_t>& image) {
  const auto planned = planImage(image);
  if (const auto* reason = std::get_if<std::string>(&planned)) {
    std::fprintf(stderr, "not a loadable image: %s\n", reason->c_str());
    return false;
  }
  for (const ImportedLibrary& library : std::get<ImagePlan>(planned).imports) {
    // cppcheck-suppress leakReturnValNotUsed ; loaded for the rest of this one-load process
    LoadLibraryExW(widen(library.name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return true;
}

int measureOneLoad(const std::wstring& way, const std::wstring& dll) {
  const std::vector<std::uint8_t> image = test::readFileBytes(dll);
  if (!loadImports(image)) return 1;
  LARGE_INTEGER start;
  if (way == L"memory") {
    QueryPerformanceCounter(&start);
    const auto loaded = Mapper::load(image);
    const double elapsed = microsecondsSince(start);
    if (const auto* reason = std::get_if<std::string>(&loaded)) {
      std::fprintf(stderr, "memory load failed: %s\n", reason->c_str());
      return 1;
    }
    std::printf("%.1f\n", elapsed);
    return 0;
  }
  QueryPerformanceCounter(&start);
  const HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, 0);
  const double elapsed = microsecondsSince(start);
  if (!module) {
    std::fprintf(stderr, "disk load failed: %s\n", systemMessage(GetLastError()).c_str());
    return 1;
  }
  std::printf("%.1f\n", elapsed);
  // cppcheck-suppress resourceLeak ; the process ends with this one load
  return 0;
}

// Runs this program as a child that measures one load; its output is the time in microseconds.
bool runChild(const std::wstring& way, const std::wstring& dll, double& microseconds) {
  const test::ChildEnd end =
      test::runProgram({.commandLine = test::commandLine({test::ownProgramPath().wstring(), L"--child", way, dll})});
  if (!end.started) return false;
  microseconds = std::atof(end.output.c_str());
  return end.exitCode == 0 && !end.output.empty();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--child") return measureOneLoad(argv[2], argv[3]);
  if (argc > 2) {
    std::fprintf(stderr, "usage: memory_load_bench [ROUNDS]\n");
    return 2;
  }
  const std::wstring dll = test::fromBuild(TESSALUNE_BENCH_CARRIED_LOADER).wstring();
  const int rounds = argc == 2 ? std::max(1, _wtoi(argv[1])) : 30;
  std::printf("image %s %s\n", TESSALUNE_BENCH_LOADER_KIND, TESSALUNE_BENCH_CARRIED_LOADER);

  const std::wstring ways[] = {L"memory", L"disk"};
  std::vector<double> times[2];
  for (int round = -1; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      const bool memoryFirst = round % 2 == 0;
      const int way = memoryFirst ? i : 1 - i;
      double microseconds = 0;
      if (!runChild(ways[way], dll, microseconds)) {
        std::fprintf(stderr, "a %ls load failed\n", ways[way].c_str());
        return 1;
      }
      if (round >= 0) times[way].push_back(microseconds);
    }
  }

  std::printf("%-8s %6s %12s %12s %12s\n", "load", "runs", "median us", "min us", "max us");
  for (int way = 0; way < 2; ++way) {
    const auto [low, high] = std::minmax_element(times[way].begin(), times[way].end());
    std::printf("%-8ls %6zu %12.1f %12.1f %12.1f\n", ways[way].c_str(), times[way].size(), median(times[way]), *low,
                *high);
  }
  std::printf("memory / disk (medians): %.2f\n", median(times[0]) / median(times[1]));
  return 0;
}
