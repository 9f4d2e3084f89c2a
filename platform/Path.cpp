// Paths: the byte form on POSIX passes through unchanged; the UTF-16 form of Windows is
// converted. Iterator-pair construction compiles for either unit type, so no #ifdef is needed.

#include "platform/Path.h"

#include "platform/Utf16.h"

namespace tovu::platform {
namespace {

constexpr bool kPathIsUtf16 = sizeof(PathChar) == sizeof(char16_t);

}  // namespace

Path pathFromUtf8(std::string_view utf8) {
  if constexpr (kPathIsUtf16) {
    const std::u16string wide = utf16FromUtf8(utf8);
    return Path(wide.begin(), wide.end());
  } else {
    return Path(utf8.begin(), utf8.end());
  }
}

std::string pathToUtf8(PathView path) {
  if constexpr (kPathIsUtf16) {
    return utf8FromUtf16(std::u16string(path.begin(), path.end()));
  } else {
    return std::string(path.begin(), path.end());
  }
}

Path joinPath(PathView folderWithSeparator, std::string_view nameUtf8) {
  return Path(folderWithSeparator) + pathFromUtf8(nameUtf8);
}

Path folderOf(PathView path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == PathView::npos ? Path() : Path(path.substr(0, separator + 1));
}

Path fileNameOf(PathView path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return Path(separator == PathView::npos ? path : path.substr(separator + 1));
}

}  // namespace tovu::platform
