// Any bytes at all: the parser refuses them with a reason or plans them, and every plan stays inside
// the image and the file it describes, since the mapper trusts it without looking again. Export
// lookups over a plan find exactly what it holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "mapper/pe_image.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

void checkPlan(const tessalune::ImagePlan& plan, std::size_t fileSize, std::string_view probe) {
  using namespace tessalune;
  const std::uint64_t image = plan.imageSize;
  require(plan.headersSize <= image && plan.headersSize <= fileSize);
  std::uint64_t previousEnd = plan.headersSize;
  for (const ImageSection& section : plan.sections) {
    require(section.rva >= previousEnd && std::uint64_t{section.rva} + section.size <= image);
    require(section.fileSize <= section.size && std::uint64_t{section.fileOffset} + section.fileSize <= fileSize);
    previousEnd = std::uint64_t{section.rva} + section.size;
  }
  for (const std::uint32_t rva : plan.relocations) require(std::uint64_t{rva} + 8 <= image);
  for (const ImportedLibrary& library : plan.imports) {
    require(!library.name.empty());
    for (const ImportedFunction& function : library.functions) {
      require(std::uint64_t{function.slot} + 8 <= image);
      if (const auto* ordinal = std::get_if<std::uint16_t>(&function.symbol)) require(*ordinal != 0);
    }
  }
  require(std::uint64_t{plan.exceptionTable} + std::uint64_t{plan.exceptionEntries} * 12 <= image);
  for (const std::uint32_t rva : plan.tlsCallbacks) require(rva < image);
  require(plan.entryPoint < image);
  for (std::size_t i = 0; i < plan.exports.size(); ++i) {
    const ImageExport& entry = plan.exports[i];
    require(i == 0 || plan.exports[i - 1].name < entry.name);
    require(findExport(plan.exports, entry.name) == &entry.target);
    if (const auto* rva = std::get_if<std::uint32_t>(&entry.target)) require(*rva != 0 && *rva < image);
  }
  findExport(plan.exports, probe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto planned = tessalune::planImage({data, size});
  if (const auto* reason = std::get_if<std::string>(&planned)) {
    require(!reason->empty());
    return 0;
  }
  const std::string_view probe(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  checkPlan(std::get<tessalune::ImagePlan>(planned), size, probe);
  return 0;
}
