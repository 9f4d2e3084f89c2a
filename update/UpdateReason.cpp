/*
 * Puts the table name of a reason or note before its detail through the shared
 * platform::reasonLine.
 */
#include "update/UpdateReason.h"

namespace tovu::update {

std::string reasonText(UpdateReason reason, std::string_view detail) {
  return platform::reasonLine(to_string(reason), detail);
}

std::string reasonText(UpdateNote note, std::string_view detail) {
  return platform::reasonLine(to_string(note), detail);
}

}  // namespace tovu::update
