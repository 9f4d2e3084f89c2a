#include "update/UpdateReason.h"

#include <utility>

#include "net/HttpError.h"
#include "platform/SystemError.h"
#include "update/Signature.h"

namespace tovu::update {

std::string_view to_string(UpdateReason reason) {
  switch (reason) {
    case UpdateReason::InUse:
      return "InUse";
    case UpdateReason::Busy:
      return "Busy";
    case UpdateReason::NotAFile:
      return "NotAFile";
    case UpdateReason::OlderRelease:
      return "OlderRelease";
    case UpdateReason::SameTimestamp:
      return "SameTimestamp";
    case UpdateReason::OtherLastModified:
      return "OtherLastModified";
    case UpdateReason::CannotDelete:
      return "CannotDelete";
    case UpdateReason::CannotCreate:
      return "CannotCreate";
    case UpdateReason::Cancelled:
      return "Cancelled";
    case UpdateReason::KeepSignature:
      return "KeepSignature";
    case UpdateReason::Rename:
      return "Rename";
    case UpdateReason::RestoreSignature:
      return "RestoreSignature";
    case UpdateReason::TimeNotSet:
      return "TimeNotSet";
    case UpdateReason::KeptSignatureNone:
      return "KeptSignatureNone";
    case UpdateReason::NotKeptRelease:
      return "NotKeptRelease";
    case UpdateReason::Recheck:
      return "Recheck";
    case UpdateReason::KeepTime:
      return "KeepTime";
    case UpdateReason::FileSystem:
      return "FileSystem";
    case UpdateReason::Unexpected:
      return "Unexpected";
  }
  return "unknown";
}

UpdateFailure::UpdateFailure(UpdateReason reason, std::string detail)
    : std::runtime_error(reasonText(reason, detail)), reason_(reason), detail_(std::move(detail)) {}

std::string reasonText(UpdateReason reason, std::string_view detail) {
  std::string text(to_string(reason));
  if (!detail.empty()) text.append(": ").append(detail);
  return text;
}

std::string reasonText(const std::exception& failure) {
  if (dynamic_cast<const net::HttpError*>(&failure) ||
      dynamic_cast<const SignatureFailure*>(&failure) ||
      dynamic_cast<const UpdateFailure*>(&failure)) {
    return failure.what();
  }
  if (dynamic_cast<const platform::SystemError*>(&failure)) {
    return reasonText(UpdateReason::FileSystem, failure.what());
  }
  return reasonText(UpdateReason::Unexpected, failure.what());
}

}  // namespace tovu::update
