// The program's folder in its two forms, and the path-text helpers under it.

#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "system/DirUnit.h"
#include "system/StrAUtils.h"

namespace tovu::system {
namespace {

using platform::Path;

// A native path from UTF-8 text written with '/' for the separator.
Path nativePath(std::string text) {
  // Works byte by byte without harm to the Chinese rows: in UTF-8 the bytes of a multi-byte
  // character are 0x80 or above, so none equals '/'.
  for (char& c : text) {
    if (c == '/') c = static_cast<char>(platform::kPathSeparator);
  }
  return platform::pathFromUtf8(text);
}

// appDir has no separator at its end, appPath has one. For a program directly under the root,
// "/app", appDir is therefore empty and appPath is "/".
struct ProgramPathRow {
  std::string programFile, appDir, appPath;
};

TEST(DirUnit, FolderOfTheProgramWithoutAndWithOneSeparator) {
  const ProgramPathRow rows[] = {
      {"C:/Tools/app.exe", "C:/Tools", "C:/Tools/"},
      {"D:/app.exe", "D:", "D:/"},
      {"/opt/tools/app", "/opt/tools", "/opt/tools/"},
      {"/app", "", "/"},
      {"C:/\xE4\xB8\xAD\xE6\x96\x87/app.exe", "C:/\xE4\xB8\xAD\xE6\x96\x87",  // C:\中文
       "C:/\xE4\xB8\xAD\xE6\x96\x87/"},
  };
  for (const auto& row : rows) {
    const AppDirs dirs = appDirsFromProgramPath(nativePath(row.programFile));
    EXPECT_EQ(dirs.appDir, nativePath(row.appDir)) << "program: " << row.programFile;
    EXPECT_EQ(dirs.appPath, nativePath(row.appPath)) << "program: " << row.programFile;
  }
}

struct SlashRow {
  std::string text, excluded, included;
};

TEST(DirUnit, ExcludeAndIncludeTouchOnlyOneTrailingSeparator) {
  // One separator at most is removed or added: "C:/Tools//" loses one and keeps the other, while
  // including leaves it alone since it already ends in one. Empty text gains a separator and
  // becomes "/".
  const SlashRow rows[] = {
      {"C:/Tools", "C:/Tools", "C:/Tools/"},
      {"C:/Tools/", "C:/Tools", "C:/Tools/"},
      {"C:/Tools//", "C:/Tools/", "C:/Tools//"},
      {"/", "", "/"},
      {"", "", "/"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExcludeSlash(nativePath(row.text)), nativePath(row.excluded)) << "text: " << row.text;
    EXPECT_EQ(IncludeSlash(nativePath(row.text)), nativePath(row.included)) << "text: " << row.text;
  }
}

struct CharsRow {
  // Signed, so that a count below zero can be asked for; it gives empty text, as 0 does.
  long long count;
  std::string left, right;
};

TEST(StrAUtils, LeftAndRightCharsClampTheirCount) {
  const std::string text = "abcdef";
  // With six characters, 4 gives "abcd" from the left and "cdef" from the right; 9 exceeds the
  // length and gives the whole text.
  const CharsRow rows[] = {
      {-1, "", ""},        {0, "", ""},     {1, "a", "f"},
      {4, "abcd", "cdef"}, {6, text, text}, {9, text, text},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LeftChars(text, row.count), row.left) << "count: " << row.count;
    EXPECT_EQ(RightChars(text, row.count), row.right) << "count: " << row.count;
  }
}

TEST(DirUnit, TheRunningProgramsFolderHoldsTheProgram) {
  EXPECT_EQ(AppPath(), IncludeSlash(AppDir()));
  EXPECT_EQ(AppPath(), platform::folderOf(platform::programFilePath()));
  // AppPath ends in a separator, so the file name can be appended directly.
  EXPECT_TRUE(platform::fileExists(AppPath() + platform::fileNameOf(platform::programFilePath())));
}

}  // namespace
}  // namespace tovu::system
