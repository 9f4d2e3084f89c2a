#include "update/UpdateReason.h"

#include "platform/SystemError.h"

namespace tovu::update {

std::string reasonText(UpdateReason reason, std::string_view detail) {
  return platform::reasonLine(to_string(reason), detail);
}

std::string reasonText(UpdateNote note, std::string_view detail) {
  return platform::reasonLine(to_string(note), detail);
}

std::string reasonText(const std::exception& failure) {
  if (dynamic_cast<const platform::NamedErrorBase*>(&failure)) return failure.what();
  if (dynamic_cast<const platform::SystemError*>(&failure)) {
    return reasonText(UpdateReason::FileSystem, failure.what());
  }
  return reasonText(UpdateReason::Unexpected, failure.what());
}

}  // namespace tovu::update
