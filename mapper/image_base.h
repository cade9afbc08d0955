#pragma once
// Where an image mapped from memory is placed. The system's loader gives a DLL that asks for it
// (DYNAMIC_BASE) a random base in every process, so that no address in it can be known in advance;
// the mapper does the same, and keeps the preferred base first only for images that do not ask.
#include <cstdint>
#include <optional>

#include "mapper/pe_image.h"

namespace tessalune {

// The first and the last base an image may be given, both 64 KiB-aligned.
struct BaseRange {
  std::uint64_t lowest;
  std::uint64_t highest;
  friend bool operator==(const BaseRange&, const BaseRange&) = default;
};

// The range a randomized base is drawn from, in a process whose highest user address is
// highestAddress: above 4 GiB, up to the top for an image that handles a high-entropy address space
// and below 8 TiB for one that does not. None for an image that does not ask for a randomized base
// or cannot be moved.
std::optional<BaseRange> randomBaseRange(const ImagePlan& plan, std::uint64_t highestAddress);

// The base in range that a random number picks, every base alike.
std::uint64_t baseIn(BaseRange range, std::uint64_t random);

}  // namespace tessalune
