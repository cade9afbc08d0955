#include "mapper/image_base.h"

namespace tessalune {
namespace {

// The system's allocation granularity, to which every reservation's start is rounded.
constexpr std::uint64_t granularity = 0x10000;
// Above every address a 32-bit value can hold, so that code truncating a pointer fails at once.
constexpr std::uint64_t lowestRandomBase = 0x100000000;
// The user address space of 64-bit Windows before 8.1: what an image built without knowledge of a
// larger one was ever given.
constexpr std::uint64_t lowEntropyTop = 0x80000000000;

}  // namespace

std::optional<BaseRange> randomBaseRange(const ImagePlan& plan, std::uint64_t highestAddress) {
  if (!plan.dynamicBase || !plan.relocatable) return std::nullopt;
  const std::uint64_t top = plan.highEntropy || highestAddress < lowEntropyTop ? highestAddress + 1 : lowEntropyTop;
  if (top < lowestRandomBase + plan.imageSize) return std::nullopt;
  const std::uint64_t highest = (top - plan.imageSize) / granularity * granularity;
  return BaseRange{lowestRandomBase, highest};
}

std::uint64_t baseIn(BaseRange range, std::uint64_t random) {
  const std::uint64_t count = (range.highest - range.lowest) / granularity + 1;
  return range.lowest + random % count * granularity;
}

}  // namespace tessalune
