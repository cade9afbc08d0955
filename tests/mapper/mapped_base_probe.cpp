// Maps one DLL of the mapper's tests from memory, the first mapping of a fresh process, calls it and
// prints where it landed: "BASE ANSWER", the answer showing that its code ran there, with its
// addresses relocated where it has any. The tests start it several times and compare the bases.
//
// usage: mapped_base_probe DLL   (a path relative to this program's folder)
#include <windows.h>

#include <cstdio>
#include <string>
#include <variant>

#include "mapper/mapper.h"
#include "mapper/pe_image.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

using namespace tessalune;

template <typename Function>
Function exported(const Mapper& module, const char* name) {
  const auto found = module.find(name);
  const auto* address = std::get_if<FARPROC>(&found);
  return address ? reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(*address)) : nullptr;
}

// What the image answers, by what it exports: the sample DLL adds and finds an address it stored
// relocated; Microsoft's loader compares two versions.
std::string answer(const Mapper& module) {
  if (const auto add = exported<int (*)(int, int)>(module, "sampleAdd")) {
    const bool relocated =
        exported<int* (*)()>(module, "sampleStoredTarget")() == exported<int* (*)()>(module, "sampleTargetAddress")();
    return std::to_string(add(2, 3)) + (relocated ? ",relocated" : ",not-relocated");
  }
  using Compare = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPCWSTR, int*);
  if (const auto compare = exported<Compare>(module, "CompareBrowserVersions")) {
    int order = 0;
    const HRESULT result = compare(L"120.0.2210.91", L"121.0.0.0", &order);
    return std::to_string(result) + "," + std::to_string(order);
  }
  return "no-known-export";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: mapped_base_probe DLL\n", stderr);
    return 2;
  }
  const auto image = test::readFileBytes(test::ownProgramPath().parent_path() / argv[1]);
  const auto planned = planImage(image);
  if (const auto* reason = std::get_if<std::string>(&planned)) {
    std::fprintf(stderr, "mapped_base_probe: not an image: %s\n", reason->c_str());
    return 1;
  }
  auto loaded = Mapper::load(image);
  if (const auto* reason = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "mapped_base_probe: not mapped: %s\n", reason->c_str());
    return 1;
  }
  const Mapper& module = std::get<Mapper>(loaded);
  // Its base: where an export of its own lies, less that export's rva.
  for (const ImageExport& entry : std::get<ImagePlan>(planned).exports) {
    const auto* rva = std::get_if<std::uint32_t>(&entry.target);
    if (!rva) continue;
    const auto at = reinterpret_cast<std::uintptr_t>(exported<FARPROC>(module, entry.name.c_str()));
    std::printf("0x%llx %s\n", static_cast<unsigned long long>(at - *rva), answer(module).c_str());
    return 0;
  }
  std::fputs("mapped_base_probe: it exports no function of its own\n", stderr);
  return 1;
}
