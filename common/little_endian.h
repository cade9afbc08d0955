#pragma once
// Numbers stored little-endian, as file formats of Windows keep them, read byte by byte: whatever
// the alignment of the bytes and the order of the machine. Header-only and free of any library
// call, for our runtime-free loader too. `at + size` must lie within the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessalune::littleEndian {

constexpr std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(read16(bytes, at)) | static_cast<std::uint32_t>(read16(bytes, at + 2)) << 16;
}

constexpr std::uint64_t read64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(read32(bytes, at)) | static_cast<std::uint64_t>(read32(bytes, at + 4)) << 32;
}

}  // namespace tessalune::littleEndian
