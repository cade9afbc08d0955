#pragma once
// Browser versions: how the loader reads their texts, compares them, and which it may use.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.
#include <cstdint>

namespace tessalune::fallback {

// major.minor.build.patch
struct Version {
  std::uint32_t parts[4]{};
};

// Reads a browser version as CompareBrowserVersions takes it, the way Microsoft's loader reads one:
// the text must start with a digit; up to four dot-separated decimal numbers are read, and reading
// stops at the first character that does not continue them, so "120.0.2210.91 beta", "120.0 x" and
// "1.2.3.4.5" are read as far as they go. Missing trailing parts count as 0; a part beyond 2^32 - 1
// counts as 2^32 - 1. Null, empty, or text that does not start with a digit is unparsable.
bool parseVersion(const char16_t* text, Version& version);

// -1, 0 or 1, as a is older than, the same as or newer than b.
int compareVersions(const Version& a, const Version& b);

// Whether the name of an installed runtime's version folder names a runtime the loader may use: it
// reads as a version (above), not older than 86.0.616.0, the oldest runtime that serves every
// interface the program calls. Missing (null), empty and "0.0.0.0" all mean "not installed".
bool isUsableRuntimeVersion(const char16_t* folderName);

}  // namespace tessalune::fallback
