#pragma once
// UTF-8 <-> UTF-16 in plain C++, for the wide-character paths and texts of Windows. Invalid
// input (a broken UTF-8 sequence, a lone surrogate) becomes U+FFFD; valid input round-trips.

#include <string>
#include <string_view>

namespace tovu::platform {

std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace tovu::platform
