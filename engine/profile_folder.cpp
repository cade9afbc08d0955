#include "engine/profile_folder.h"

#include <vector>

#include "common/ascii.h"
#include "common/path_text.h"

namespace tessalune {
namespace {

std::size_t nextSeparator(std::u16string_view path, std::size_t from) {
  while (from < path.size() && !isPathSeparator(path[from])) ++from;
  return from;
}

struct Volume {
  std::u16string name;     // with "\" separators
  std::size_t length = 0;  // how much of the path it covers
};

// The volume is where a path is anchored: a drive "C:" or a share "\\server\share". Treating the
// leading "\\" of a share as an ordinary run of separators would point at another place entirely.
Volume splitVolume(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':' && ascii::isLetter(path[0])) return {std::u16string(path.substr(0, 2)), 2};
  if (path.size() < 3 || !isPathSeparator(path[0]) || !isPathSeparator(path[1]) || isPathSeparator(path[2])) return {};
  const std::size_t serverEnd = nextSeparator(path, 2);
  Volume volume{u"\\\\" + std::u16string(path.substr(2, serverEnd - 2)), serverEnd};
  std::size_t shareStart = serverEnd;
  while (shareStart < path.size() && isPathSeparator(path[shareStart])) ++shareStart;
  const std::size_t shareEnd = nextSeparator(path, shareStart);
  if (shareEnd > shareStart) {
    volume.name += u'\\';
    volume.name += path.substr(shareStart, shareEnd - shareStart);
    volume.length = shareEnd;
  }
  return volume;
}

}  // namespace

std::u16string cleanPath(std::u16string_view path) {
  const Volume volume = splitVolume(path);
  const std::u16string_view rest = path.substr(volume.length);
  const bool rooted = !rest.empty() && isPathSeparator(rest.front());

  std::vector<std::u16string_view> elements;
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = nextSeparator(rest, start);
    const std::u16string_view element = rest.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == u".") continue;
    if (element == u"..") {
      // Nothing lies above a root; a relative path keeps the ".." it cannot resolve.
      if (!elements.empty() && elements.back() != u"..")
        elements.pop_back();
      else if (!rooted)
        elements.push_back(element);
      continue;
    }
    elements.push_back(element);
  }

  std::u16string cleaned = volume.name;
  if (rooted) cleaned += u'\\';
  for (std::size_t n = 0; n < elements.size(); ++n) {
    if (n > 0) cleaned += u'\\';
    cleaned += elements[n];
  }
  if (cleaned.empty()) cleaned = u".";
  return cleaned;
}

std::u16string profileFolder(std::u16string_view executablePath, std::u16string_view appData) {
  if (appData.empty()) return std::u16string(lastPathElement(executablePath));
  std::u16string joined(appData);
  joined += u'\\';
  joined += lastPathElement(executablePath);
  return cleanPath(joined);
}

}  // namespace tessalune
