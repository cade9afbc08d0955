// A text as a JSON string literal: how the stand-in's trace writes every text, and how a test writes
// a text that must reach the stand-in whole.
#pragma once

#include <string>
#include <string_view>

namespace tessalune::test {

// `utf8` quoted and escaped by RapidJSON's writer.
std::string jsonString(std::string_view utf8);

}  // namespace tessalune::test
