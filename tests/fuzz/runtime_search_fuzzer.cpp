// Our own loader's readers of outside text and data: registry, policy and environment values as
// version texts, folders and channel lists, and version resources from a runtime's engine file.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/path_text.h"
#include "own_loader/channels.h"
#include "own_loader/fixed_text.h"
#include "own_loader/folder_checks.h"
#include "own_loader/policy_text.h"
#include "own_loader/version.h"
#include "own_loader/version_resource.h"

using namespace tessalune::fallback;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Version version{};
  versionFromResource(data, size, version);

  // The bytes as UTF-16 text, NUL-terminated as Windows hands values over.
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  if (parseVersion(text.data(), version)) {
    // Any version fits in 44 characters, and what is printed reads back as the same version.
    FixedText<44> printed;
    Version again{};
    if (!printed.appendVersion(version) || !parseVersion(printed.text(), again) ||
        compareVersions(version, again) != 0) {
      __builtin_trap();
    }
  }
  isUsableRuntimeVersion(text.data());
  isInsideEdgeBrowserFolder(text.data());
  isAbsolutePath(text.data());
  asksForReversal(text.data());
  const ChannelSet channels = releaseChannels(text.data());
  if (channels == 0 || channels > everyChannel) __builtin_trap();
  const std::u16string_view path(text.data());
  // A fixed text takes a path element whole, without its leading separators, or not at all.
  std::u16string_view element = path;
  while (!element.empty() && tessalune::isPathSeparator(element.front())) element.remove_prefix(1);
  FixedText<32> joined;
  if (!joined.append(u"C:\\")) __builtin_trap();
  const bool taken = joined.appendPathElement(path);
  if (!joined.view().starts_with(u"C:\\") || joined.view().substr(3) != (taken ? element : u"") ||
      std::u16string_view(joined.text()) != joined.view()) {
    __builtin_trap();
  }
  const std::u16string_view last = tessalune::lastPathElement(path);
  // The last element lies inside the text.
  if (last.data() < path.data() || last.data() + last.size() > path.data() + path.size()) __builtin_trap();
  return 0;
}
