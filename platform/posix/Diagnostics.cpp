#include "platform/Diagnostics.h"

#include <string>

#include "platform/posix/Console.h"

namespace tovu::platform {

void writeDiagnostic(std::string_view operation, std::string_view reason) {
  posix::writeLine("tovu_l: " + std::string(operation) + ": " + posix::asOneLine(reason));
}

}  // namespace tovu::platform
