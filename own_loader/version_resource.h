#pragma once
// The file version an engine file's version resource names.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstddef>
#include <cstdint>

#include "own_loader/version.h"

namespace tessalune::fallback {

// Reads the file version from a version resource (VS_VERSIONINFO with its VS_FIXEDFILEINFO).
bool versionFromResource(const std::uint8_t* data, std::size_t size, Version& version);

}  // namespace tessalune::fallback
