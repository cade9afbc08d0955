#pragma once
// Random numbers from the system's cryptographic generator, for what must not be guessed.
#include <cstdint>
#include <optional>

namespace tessalune {

// None when the system could not give them.
std::optional<std::uint64_t> systemRandom();

}  // namespace tessalune
