// The C++ library's own failures (a string or vector grown beyond its maximum, at() out of range,
// an empty std::function called, a lock the system refuses), which the library reports through the
// std::__throw_* functions defined here in place of its own. Nothing in the program catches what
// those throw, so each ended in the terminate handler (terminate_handler.cpp) with a line naming the
// exception. The library's own definitions construct their exceptions from a C string, and that
// brings in the older copy-on-write std::string beside the one the program uses, and with
// std::system_error the categories and a third of the library's string code: 57 KB of tessalune.exe
// for lines that are never reached in a working program. These end the process at once, the same
// way, with the line the handler would have written for the same exception.
//
// An object library, so that its definitions come before the runtime's library is searched. A
// program that uses iostreams links the library's std::system_error anyway and cannot take this.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/log_lines.h"

namespace {

// `type` is the exception's mangled name, as type_info::name() gives it; `what` its what().
[[noreturn]] void endAfter(std::string_view type, std::string_view what) {
  std::string line(tessalune::logLines::terminatedAfterThrowing);
  line.append(type).append(": ").append(what);
  tessalune::logLine(line);
  std::abort();
}

}  // namespace

// The library's own names and signatures (bits/functexcept.h); each what() is the one the library's
// exception would carry.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl58-cpp)
namespace std {

void __throw_bad_exception() { endAfter("St13bad_exception", "std::bad_exception"); }
void __throw_bad_alloc() { endAfter("St9bad_alloc", "std::bad_alloc"); }
void __throw_bad_array_new_length() { endAfter("St20bad_array_new_length", "std::bad_array_new_length"); }
void __throw_bad_cast() { endAfter("St8bad_cast", "std::bad_cast"); }
void __throw_bad_typeid() { endAfter("St10bad_typeid", "std::bad_typeid"); }
void __throw_bad_function_call() { endAfter("St17bad_function_call", "bad_function_call"); }
void __throw_logic_error(const char* what) { endAfter("St11logic_error", what); }
void __throw_domain_error(const char* what) { endAfter("St12domain_error", what); }
void __throw_invalid_argument(const char* what) { endAfter("St16invalid_argument", what); }
void __throw_length_error(const char* what) { endAfter("St12length_error", what); }
void __throw_out_of_range(const char* what) { endAfter("St12out_of_range", what); }
void __throw_runtime_error(const char* what) { endAfter("St13runtime_error", what); }
void __throw_range_error(const char* what) { endAfter("St11range_error", what); }
void __throw_overflow_error(const char* what) { endAfter("St14overflow_error", what); }
void __throw_underflow_error(const char* what) { endAfter("St15underflow_error", what); }

// The library's formats hold only %zu, %s and %%.
void __throw_out_of_range_fmt(const char* format, ...) {
  std::va_list arguments{};
  va_start(arguments, format);
  std::string what;
  for (const char* c = format; *c != '\0'; ++c) {
    if (std::strncmp(c, "%zu", 3) == 0) {
      what += std::to_string(va_arg(arguments, std::size_t));
      c += 2;
    } else if (std::strncmp(c, "%s", 2) == 0) {
      what += va_arg(arguments, const char*);
      ++c;
    } else if (std::strncmp(c, "%%", 2) == 0) {
      what += '%';
      ++c;
    } else {
      what += *c;
    }
  }
  va_end(arguments);
  endAfter("St12out_of_range", what);
}

// What std::mutex and std::shared_mutex report when the system refuses a lock: an errno value, whose
// generic category's message is strerror's, as the library's own gives it (the process's last line:
// another thread's strerror can at worst garble it).
// NOLINTNEXTLINE(concurrency-mt-unsafe)
void __throw_system_error(int error) { endAfter("St12system_error", std::strerror(error)); }

}  // namespace std
// NOLINTEND(bugprone-reserved-identifier,cert-dcl58-cpp)
