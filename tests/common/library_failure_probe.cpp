// Fails the C++ library in the way its argument names, linked as the program links the library's
// failures (common/library_failures.cpp): each must end the process with the line the terminate
// handler writes for the exception the library would have thrown. The probe judges itself, so that
// any runner reads its verdict from its status: the line goes to a file in place of standard
// error, and abort's signal, the way the failure ends the process, checks it there and ends with 0
// when it is the line expected. (A lock the system refuses has no case: winpthread waits on a
// relocked mutex rather than refusing it.)
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Failure {
  std::string_view name;
  void (*fail)();
  std::string_view line;  // after the log's time stamp
};

const Failure failures[] = {
    {"length",
     [] {
       std::string text;
       text.reserve(text.max_size() + 1);
     },
     "Fatal: terminate called after throwing St12length_error: basic_string::_M_create\n"},
    {"range", [] { static_cast<void>(std::vector<int>(2).at(3)); },
     "Fatal: terminate called after throwing St12out_of_range: vector::_M_range_check: __n (which is 3) >= "
     "this->size() (which is 2)\n"},
    {"function", [] { std::function<void()>()(); },
     "Fatal: terminate called after throwing St17bad_function_call: bad_function_call\n"},
};

const Failure* running = nullptr;
HANDLE lineFile = INVALID_HANDLE_VALUE;

extern "C" void judge(int) {
  char text[512];
  DWORD length = 0;
  SetFilePointer(lineFile, 0, nullptr, FILE_BEGIN);
  ReadFile(lineFile, text, sizeof text, &length, nullptr);
  const std::string_view written(text, length);
  std::fwrite(written.data(), 1, written.size(), stderr);
  // "YYYY/MM/DD HH:MM:SS " and the line.
  const bool expected = written.size() == 20 + running->line.size() && written.substr(20) == running->line;
  if (!expected)
    std::fprintf(stderr, "expected, after the time: %.*s", static_cast<int>(running->line.size()),
                 running->line.data());
  std::_Exit(expected ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view name = argc > 1 ? argv[1] : "";
  for (const Failure& failure : failures) {
    if (failure.name == name) running = &failure;
  }
  if (running == nullptr) {
    std::fprintf(stderr, "usage: library_failure_probe length|range|function\n");
    return 2;
  }
  lineFile = CreateFileW(L"library_failure_probe.line", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lineFile == INVALID_HANDLE_VALUE) return 2;
  SetStdHandle(STD_ERROR_HANDLE, lineFile);
  std::signal(SIGABRT, judge);
  running->fail();
  std::fprintf(stderr, "the library's failure did not end the process\n");
  return 1;
}
