#pragma once
// Where the browser engine keeps its profile: the executable's file name under "AppData".
#include <string>
#include <string_view>

namespace tessalune {

// Lexical clean-up of a Windows path: separators become "\", runs fold into one, "." and ".."
// resolve, no trailing separator; a drive ("C:") or UNC share ("\\server\share") stays as it is.
std::u16string cleanPath(std::u16string_view path);

// appData joined with the executable's base name and cleaned; the bare base name when appData is
// empty.
std::u16string profileFolder(std::u16string_view executablePath, std::u16string_view appData);

}  // namespace tessalune
