#include "own_loader/folder_checks.h"

#include "common/ascii.h"
#include "common/path_text.h"

namespace tessalune::fallback {

bool isInsideEdgeBrowserFolder(const char16_t* folder) {
  static constexpr char16_t marker[] = u"\\edge\\application";
  for (const char16_t* start = folder; start && *start; ++start) {
    std::size_t i = 0;
    while (marker[i] != u'\0' &&
           (ascii::toLower(start[i]) == marker[i] || (isPathSeparator(marker[i]) && isPathSeparator(start[i])))) {
      ++i;
    }
    if (marker[i] == u'\0' && (start[i] == u'\0' || isPathSeparator(start[i]))) return true;
  }
  return false;
}

bool isAbsolutePath(const char16_t* folder) {
  if (!folder) return false;
  if (ascii::isLetter(folder[0]) && folder[1] == u':' && isPathSeparator(folder[2])) return true;
  return isPathSeparator(folder[0]) && isPathSeparator(folder[1]) && folder[2] != u'\0' && !isPathSeparator(folder[2]);
}

}  // namespace tessalune::fallback
