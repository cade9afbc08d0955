// Reading a file whole, and a text's lines: how the tests, the stand-in engine and the benchmarks
// read traces, outputs, scenarios and images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::test {

// The file's bytes as they are, line ends and all; empty when it cannot be opened.
std::optional<std::string> tryReadFile(const std::filesystem::path& file);
// The same, with a file that cannot be opened read as empty: for a trace or an output that a failed
// run may never have written, where the assertion on its content says the rest.
std::string readFile(const std::filesystem::path& file);
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file);

// The lines of the text, without their '\n'. A last line without one counts; an empty text has none.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace tessalune::test
