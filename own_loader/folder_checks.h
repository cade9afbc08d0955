#pragma once
// What a folder named to the loader must be before the loader searches it.
// The loader DLL is built without the C++ runtime, so nothing here allocates, throws or needs a
// library function: plain arrays and loops only.

namespace tessalune::fallback {

// Whether a browser folder lies in the stable Edge browser's own installation, which a fixed-version
// folder must not name.
bool isInsideEdgeBrowserFolder(const char16_t* folder);

// Whether a folder is named from a drive's root ("C:\...") or a share ("\\server\..."): a relative
// one would depend on the current folder, which a loader never searches.
bool isAbsolutePath(const char16_t* folder);

}  // namespace tessalune::fallback
