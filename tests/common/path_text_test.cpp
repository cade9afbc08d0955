#include "common/path_text.h"

#include <gtest/gtest.h>

#include <string_view>

#include "common/text.h"

namespace tessalune {
namespace {

// The program's file name (its profile folder's) and an installed runtime's version folder name
// (our own loader's) are both this element, whichever separators the path was written with.
TEST(LastPathElement, IsTheLastNameWhateverTheSeparators) {
  const struct {
    std::u16string_view path, name;
  } cases[] = {
      {u"C:\\Tools\\viewer.exe", u"viewer.exe"},
      {u"C:/Tools/viewer.exe", u"viewer.exe"},
      {u"C:\\Tools/mixed\\viewer.exe", u"viewer.exe"},
      {u"D:\\apps\\viewer.exe\\\\", u"viewer.exe"},
      {u"\\\\server\\share\\bin\\tessalune.exe", u"tessalune.exe"},
      {u"viewer.exe", u"viewer.exe"},
      {u"C:\\Program Files\\Tessalune Beta\\Tessalune.Beta.exe", u"Tessalune.Beta.exe"},
      {u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", u"120.0.2210.91"},
      {u"C:\\Edge Beta\\Application\\121.0.2277.4\\", u"121.0.2277.4"},
      {u"C:/Edge Dev/Application/122.0.1.0//", u"122.0.1.0"},
      {u"C:\\", u"C:"},
      {u"\\\\", u""},
      {u"", u""},
      {std::u16string_view(), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.path));
    const std::u16string_view name = lastPathElement(c.path);
    EXPECT_EQ(name, c.name);
    // A view into the path itself, not a copy.
    if (!name.empty()) {
      EXPECT_GE(name.data(), c.path.data());
      EXPECT_LE(name.data() + name.size(), c.path.data() + c.path.size());
    }
  }
  static_assert(lastPathElement(u"C:\\a\\b/") == u"b", "worked out without a library call");
}

}  // namespace
}  // namespace tessalune
