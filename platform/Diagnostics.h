#pragma once
// Why an operation failed, for whoever looks into it (the maker helping a user, a test): the
// user sees only the launcher's messages. Windows: the debug output (OutputDebugStringW, seen in
// a debugger or a debug-output viewer). POSIX: one line on standard error. Each line reads
// "tovu_l: <operation>: <reason>"; nothing is written to a file.

#include <string_view>

namespace tovu::platform {

void writeDiagnostic(std::string_view operation, std::string_view reason);

}  // namespace tovu::platform
