#pragma once
// The WebView2 loader image the program carries inside itself, for when no WebView2Loader.dll is
// found on disk. Its bytes are compiled into each executable from a source the build generates
// (cmake/embed_loader_image.cmake): nothing is read at run time.
#include <cstdint>
#include <span>

namespace tessalune {

std::span<const std::uint8_t> embeddedLoaderImage();

}  // namespace tessalune
