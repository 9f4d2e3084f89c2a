#pragma once
// Texts of the wide-character Win32 calls: UTF-16 in wchar_t, converted from and to the UTF-8
// that the rest of the system uses.

#include <string>
#include <string_view>

#include "platform/Utf16.h"

namespace tovu::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t holds UTF-16 units");

inline std::wstring wideFromUtf8(std::string_view utf8) {
  const std::u16string utf16 = utf16FromUtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

inline std::string utf8FromWide(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace tovu::platform::win32
