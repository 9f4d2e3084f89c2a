// Paths in the native form, and the UTF-8 <-> UTF-16 conversion under the Windows paths.

#include <gtest/gtest.h>

#include <string>

#include "platform/Path.h"
#include "platform/Utf16.h"

namespace tovu::platform {
namespace {

// A native path from UTF-8 text written with '/' between components.
Path nativePath(std::string text) {
  for (char& c : text) {
    if (c == '/') c = static_cast<char>(kPathSeparator);
  }
  return pathFromUtf8(text);
}

struct Utf8ToUtf16Row {
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16, ConvertsValidTextBothWaysAndReplacesBrokenSequences) {
  const Utf8ToUtf16Row rows[] = {
      {"", u""},
      {"tovu.exe", u"tovu.exe"},
      {"\xE5\x8F\x91\xE7\x8E\xB0\xE6\x9B\xB4\xE6\x96\xB0",
       u"\u53D1\u73B0\u66F4\u65B0"},  // 发现更新
      {"\xC3\xA9\xE3\x80\x80", u"\u00E9\u3000"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // beyond the BMP: a surrogate pair
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf16FromUtf8(row.utf8), row.utf16) << "utf8: " << row.utf8;
    EXPECT_EQ(utf8FromUtf16(row.utf16), row.utf8) << "utf8: " << row.utf8;
  }

  const Utf8ToUtf16Row broken[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},            // a byte that never begins a sequence
      {"\xE5\x8F", u"\uFFFD"},  // cut short at the end
      {"\xE5\x8F"
       "a",
       u"\uFFFDa"},                             // cut short before a character, which survives
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // an overlong form of '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& row : broken) {
    EXPECT_EQ(utf16FromUtf8(row.utf8), row.utf16) << "utf8: " << testing::PrintToString(row.utf8);
  }
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
}

TEST(Path, KeepsAnyFolderNameThroughTheNativeForm) {
  const std::string name = "C:/\xE4\xB8\xAD\xE6\x96\x87 \xE2\x80\x94/tovu.exe";  // 中文 —
  EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
}

struct PathPartsRow {
  std::string path, folder, fileName;
};

TEST(Path, SplitsIntoFolderWithSeparatorAndFileName) {
  const PathPartsRow rows[] = {
      {"C:/a/b.exe", "C:/a/", "b.exe"}, {"D:/app.exe", "D:/", "app.exe"}, {"/app", "/", "app"},
      {"app.exe", "", "app.exe"},       {"C:/a/", "C:/a/", ""},           {"", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(folderOf(nativePath(row.path)), nativePath(row.folder)) << "path: " << row.path;
    EXPECT_EQ(fileNameOf(nativePath(row.path)), nativePath(row.fileName)) << "path: " << row.path;
  }
  EXPECT_EQ(joinPath(nativePath("C:/a/"), "downtemp.tmp"), nativePath("C:/a/downtemp.tmp"));
}

}  // namespace
}  // namespace tovu::platform
