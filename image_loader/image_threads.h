#pragma once
// What the system loader does for its DLLs on every thread, done for images mapped from memory:
// static thread-local data in each thread's block, and thread attach and detach notifications.
//
// A mapped image cannot get a TLS index of its own: the per-thread arrays its code indexes
// (TEB.ThreadLocalStoragePointer) are the system loader's. It gets the program's instead. The program
// reserves a region at the start of its own TLS template, right after the C runtime's start marker,
// which nothing reads; the system copies that template for every thread, those started later
// included. An image whose data fits is given the program's index, and its data is written over the
// start of each thread's block: at once into every thread that exists, and into each new thread from
// a TLS callback of the program's, which the system runs on the new thread before its start routine.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_loader/pe_image.h"

namespace tessalune {

// Gives the image at base the program's TLS index and its data to every thread. One image at a
// time: a second, while the first holds the region, is refused, as is data that does not fit.
std::optional<std::string> installImageTls(std::uint8_t* base, const ImageTls& tls);

// Frees the region again after the image that took it failed to start.
void releaseImageTls();

// From now on every thread that starts or ends tells the image at base, through its TLS callbacks
// and then its entry point (0: none).
void notifyImageOfThreads(std::uint8_t* base, std::vector<std::uint32_t> tlsCallbacks, std::uint32_t entryPoint);

}  // namespace tessalune
