#include "own_loader/version_resource.h"

#include <span>

#include "common/little_endian.h"

namespace tessalune::fallback {
namespace {

using littleEndian::read16;
using littleEndian::read32;

}  // namespace

bool versionFromResource(const std::uint8_t* data, std::size_t size, Version& version) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" with its NUL, padding to
  // a 4-byte boundary, then VS_FIXEDFILEINFO (13 32-bit fields, the signature first).
  static constexpr char16_t key[] = u"VS_VERSION_INFO";
  constexpr std::size_t keyOffset = 6;
  constexpr std::size_t fixedOffset = 40;
  constexpr std::size_t fixedSize = 52;
  constexpr std::uint32_t fixedSignature = 0xFEEF04BD;
  if (!data || size < fixedOffset + fixedSize) return false;
  const std::span<const std::uint8_t> bytes(data, size);
  if (read16(bytes, 0) < fixedOffset + fixedSize || read16(bytes, 2) < fixedSize) return false;
  for (std::size_t i = 0; i < sizeof key / sizeof key[0]; ++i) {
    if (read16(bytes, keyOffset + 2 * i) != key[i]) return false;
  }
  if (read32(bytes, fixedOffset) != fixedSignature) return false;
  const std::uint32_t high = read32(bytes, fixedOffset + 8);
  const std::uint32_t low = read32(bytes, fixedOffset + 12);
  version = Version{{high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF}};
  return true;
}

}  // namespace tessalune::fallback
