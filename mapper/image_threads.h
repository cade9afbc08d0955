#pragma once
// What the system loader does for its DLLs on every thread, done for images mapped from memory:
// static thread-local data in each thread's block, and thread attach and detach notifications.
//
// A mapped image cannot get a TLS index of its own: the per-thread arrays its code indexes
// (TEB.ThreadLocalStoragePointer) are the system loader's. It gets the program's instead. The program
// keeps a room at the start of its own TLS template (the C runtime's start marker, which nothing
// reads, and a reserved region right after it), and the build writes the start values of the image
// the program carries there (cmake/carry_image_tls.py). The system copies that template into every
// thread's block, those started before the image was mapped and after it alike, so the mapper writes
// into no thread's memory: it only checks that the image's start values are the ones the template
// carries, and gives the image the program's index.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapper/pe_image.h"

namespace tessalune {

// Gives the image at base the program's TLS index, once its start values are found to be the ones
// every thread's block begins with. One image at a time: a second, while the first holds the room,
// is refused, as is data that does not fit or differs.
std::optional<std::string> installImageTls(std::uint8_t* base, const ImageTls& tls);

// Frees the room again after the image that took it failed to start.
void releaseImageTls();

// From now on every thread that starts or ends tells the image at base, through its TLS callbacks
// and then its entry point (0: none).
void notifyImageOfThreads(std::uint8_t* base, std::vector<std::uint32_t> tlsCallbacks, std::uint32_t entryPoint);

}  // namespace tessalune
