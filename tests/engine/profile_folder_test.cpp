#include "engine/profile_folder.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace tessalune {
namespace {

TEST(CleanPath, FoldsSeparatorsAndResolvesDots) {
  const struct {
    std::u16string_view path, expected;
  } cases[] = {
      {u"C:/Users//x/./AppData/Roaming/", u"C:\\Users\\x\\AppData\\Roaming"},
      {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
      {u"C:\\a\\..\\..\\..\\b", u"C:\\b"},  // ".." at the root goes nowhere
      {u"C:\\..", u"C:\\"},
      {u"C:\\", u"C:\\"},
      {u"C:/", u"C:\\"},
      {u"C:", u"C:"},
      {u"C:a\\..\\..\\b", u"C:..\\b"},  // relative to the drive's current folder
      {u"\\a\\..\\..\\b\\", u"\\b"},
      {u"\\", u"\\"},
      {u"//", u"\\"},
      {u"a\\..\\..\\b", u"..\\b"},
      {u"..\\..\\a", u"..\\..\\a"},
      {u"a\\..", u"."},
      {u".", u"."},
      {u"", u"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.path));
    EXPECT_EQ(cleanPath(c.path), c.expected);
  }
}

TEST(CleanPath, KeepsTheShareOfUncPaths) {
  const struct {
    std::u16string_view path, expected;
  } cases[] = {
      {u"\\\\server\\share\\Users\\x\\..\\AppData\\Roaming\\\\tessalune.exe",
       u"\\\\server\\share\\Users\\AppData\\Roaming\\tessalune.exe"},
      {u"//server/share/Users/./x", u"\\\\server\\share\\Users\\x"},
      {u"\\/server\\share\\x", u"\\\\server\\share\\x"},
      {u"\\\\server\\share\\..\\..\\other\\x", u"\\\\server\\share\\other\\x"},
      {u"\\\\server\\share\\x\\..", u"\\\\server\\share\\"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"\\\\server\\\\share\\x", u"\\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.path));
    EXPECT_EQ(cleanPath(c.path), c.expected);
  }
}

TEST(ProfileFolder, NamesTheExecutableUnderAppData) {
  const struct {
    std::u16string_view executable, appData, expected;
  } cases[] = {
      {u"D:\\apps\\viewer.exe", u"C:\\Users\\someone\\AppData\\Roaming",
       u"C:\\Users\\someone\\AppData\\Roaming\\viewer.exe"},
      {u"D:\\apps\\viewer.exe", u"C:\\Users\\someone\\AppData\\Roaming\\",
       u"C:\\Users\\someone\\AppData\\Roaming\\viewer.exe"},
      {u"D:\\apps\\viewer.exe", u"C:/Users/someone/AppData/Roaming",
       u"C:\\Users\\someone\\AppData\\Roaming\\viewer.exe"},
      {u"D:\\apps\\viewer.exe", u"C:/Users//x/./AppData/Roaming/", u"C:\\Users\\x\\AppData\\Roaming\\viewer.exe"},
      {u"D:\\apps\\viewer.exe", u"", u"viewer.exe"},
      {u"D:\\apps\\renamed.exe", u"C:\\AppData", u"C:\\AppData\\renamed.exe"},
      {u"E:\\other\\viewer.exe", u"C:\\AppData", u"C:\\AppData\\viewer.exe"},
      {u"C:\\Tools\\tessalune.exe", u"\\\\server\\share\\Users\\x\\..\\AppData\\Roaming\\",
       u"\\\\server\\share\\Users\\AppData\\Roaming\\tessalune.exe"},
      {u"C:\\Tools\\viewer.exe", u"relative\\..\\data", u"data\\viewer.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.appData));
    EXPECT_EQ(profileFolder(c.executable, c.appData), c.expected);
  }
}

}  // namespace
}  // namespace tessalune
