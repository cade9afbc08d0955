#pragma once
// The carried loader: the WebView2 loader the program carries inside itself, for when no
// WebView2Loader.dll is found on disk. Its bytes are compiled into each executable from a source the
// build generates (cmake/embed_carried_loader.cmake): nothing is read at run time.
#include <cstdint>
#include <span>

namespace tessalune {

std::span<const std::uint8_t> carriedLoader();

}  // namespace tessalune
