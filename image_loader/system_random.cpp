#include "image_loader/system_random.h"

#include <windows.h>
#include <ntsecapi.h>

namespace tessalune {

// RtlGenRandom (advapi32's SystemFunction036) is the generator Microsoft's rand_s draws from, on
// every Windows version the program runs on; the program imports advapi32 anyway.
std::optional<std::uint64_t> systemRandom() {
  std::uint64_t value = 0;
  if (!RtlGenRandom(&value, sizeof value)) return std::nullopt;
  return value;
}

}  // namespace tessalune
