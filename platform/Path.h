#pragma once
// File system paths in the system's native form: UTF-16 on Windows, so that a folder name with
// any characters works and a separator test looks at whole UTF-16 units; UTF-8 bytes on POSIX.

#include <string>
#include <string_view>

namespace tovu::platform {

#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr PathChar kPathSeparator = L'\\';
#else
using PathChar = char;
inline constexpr PathChar kPathSeparator = '/';
#endif

using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// Lossless for valid UTF-8 / UTF-16; invalid sequences become U+FFFD.
Path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(PathView path);

// Appends a plain ASCII or UTF-8 file name to a folder path that already ends in a separator.
Path joinPath(PathView folderWithSeparator, std::string_view nameUtf8);

// The folder part of `path`, separator included ("C:\\a\\b.exe" -> "C:\\a\\"); empty when the
// path names no folder.
Path folderOf(PathView path);

// The last component of `path` ("C:\\a\\b.exe" -> "b.exe").
Path fileNameOf(PathView path);

}  // namespace tovu::platform
