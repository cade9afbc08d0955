#include "tests/support/wine_path.h"

#ifdef _WIN32
#include "common/wide_text.h"
#endif

namespace tessalune::test {

std::string winePath(std::string_view unixPath) {
  std::string path = "Z:";
  for (const char c : unixPath) path += c == '/' ? '\\' : c;
  return path;
}

#ifdef _WIN32
std::filesystem::path fromBuild(std::string_view unixPath) { return widen(winePath(unixPath)); }
#endif

}  // namespace tessalune::test
