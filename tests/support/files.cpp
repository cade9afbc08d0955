#include "tests/support/files.h"

#include <cstdio>
#include <memory>

namespace tessalune::test {

// C's streams, as the stand-in engine reads its scenario: it does so inside the program
// whose start the benchmarks time, and iostreams would bring their locale's set-up into it.
std::optional<std::string> tryReadFile(const std::filesystem::path& file) {
#ifdef _WIN32
  std::FILE* const opened = _wfopen(file.c_str(), L"rb");
#else
  std::FILE* const opened = std::fopen(file.c_str(), "rb");
#endif
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(opened, &std::fclose);
  if (!stream) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream.get())) content.append(buffer, got);
  return content;
}

std::string readFile(const std::filesystem::path& file) { return tryReadFile(file).value_or(""); }

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file) {
  const std::string content = readFile(file);
  return {content.begin(), content.end()};
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tessalune::test
