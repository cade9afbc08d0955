#include "common/program_end.h"

#include <cstdlib>

namespace tessalune {

void endProgram(ExitStatus status) { std::_Exit(exitCode(status)); }

}  // namespace tessalune
