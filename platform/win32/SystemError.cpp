// The system's reasons on Windows: GetLastError codes (Winsock's included) in the system's own
// words, which are in the user's language.

#include "platform/SystemError.h"

#include <string>

#include "platform/win32/Handles.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace {

std::string withoutTrailingLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int lastSystemErrorCode() { return static_cast<int>(::GetLastError()); }

bool isDiskFullCode(int code) {
  constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in MinGW's headers
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
}

std::string systemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const win32::UniqueLocalMemory owner(buffer);
  const std::string text =
      length == 0 ? std::string() : withoutTrailingLineEnds(win32::utf8FromWide({buffer, length}));
  return text.empty() ? "system error " + std::to_string(code) : text;
}

}  // namespace tovu::platform
