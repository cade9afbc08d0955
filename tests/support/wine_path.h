// Where a Windows program under Wine finds a file of the build: Wine shows the Unix root as drive Z:,
// so /a/b is Z:\a\b to it.
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#include <filesystem>
#endif

namespace tessalune::test {

// `unixPath` is absolute and, as the build's paths are, UTF-8; so is the Windows path it gives.
std::string winePath(std::string_view unixPath);

#ifdef _WIN32
// The same file, as this program, running under Wine, opens it: for the paths CMake hands a
// Windows-side test.
std::filesystem::path fromBuild(std::string_view unixPath);
#endif

}  // namespace tessalune::test
