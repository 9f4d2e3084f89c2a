#include "platform/SystemError.h"

namespace tovu::platform {

SystemError::SystemError(const std::string& what, int code)
    : std::runtime_error(what + ": " + systemErrorText(code)),
      code_(code),
      reason_(systemErrorText(code)) {}

}  // namespace tovu::platform
