#include "platform/Diagnostics.h"

#include <windows.h>

#include <string>

#include "platform/win32/Text.h"

namespace tovu::platform {

void writeDiagnostic(std::string_view operation, std::string_view reason) {
  const std::string line = "tovu_l: " + std::string(operation) + ": " + std::string(reason);
  ::OutputDebugStringW(win32::wideFromUtf8(line).c_str());
}

}  // namespace tovu::platform
