// What the process says when an exception escapes where none may, or a broken invariant calls
// std::terminate. The C++ runtime's default handler names the exception's type in C++ terms; for
// that it carries a demangler, and the printf that demangler uses, into every statically linked
// program: 70 KB of tessalune.exe. Linked as an object of the program, this definition comes
// before the runtime's library is searched, so the runtime's own is never linked. It says the same
// things in the log's form, with the type's mangled name, and ends the process the same way.
#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/log.h"
#include "common/log_lines.h"

namespace __gnu_cxx {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's name, which this replaces
void __verbose_terminate_handler() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    tessalune::logLine(tessalune::logLines::terminatedWithoutException);
  } else {
    std::string what = "not a std::exception";
    try {
      // A current exception exists here: its type was just read.
      // cppcheck-suppress rethrowNoCurrentException
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    tessalune::logLine(std::string(tessalune::logLines::terminatedAfterThrowing) + type->name() + ": " + what);
  }
  std::abort();
}

}  // namespace __gnu_cxx
