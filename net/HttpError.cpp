#include "net/HttpError.h"

namespace tovu::net {

std::string_view to_string(HttpErrorReason reason) {
  switch (reason) {
    case HttpErrorReason::BadUrl:
      return "BadUrl";
    case HttpErrorReason::NameLookup:
      return "NameLookup";
    case HttpErrorReason::Connect:
      return "Connect";
    case HttpErrorReason::ConnectTimeout:
      return "ConnectTimeout";
    case HttpErrorReason::IdleTimeout:
      return "IdleTimeout";
    case HttpErrorReason::HeaderTimeout:
      return "HeaderTimeout";
    case HttpErrorReason::OverallTimeout:
      return "OverallTimeout";
    case HttpErrorReason::HeaderTooLarge:
      return "HeaderTooLarge";
    case HttpErrorReason::BadResponse:
      return "BadResponse";
    case HttpErrorReason::BadStatus:
      return "BadStatus";
    case HttpErrorReason::BadRedirect:
      return "BadRedirect";
    case HttpErrorReason::ClosedEarly:
      return "ClosedEarly";
    case HttpErrorReason::SinkFailed:
      return "SinkFailed";
    case HttpErrorReason::Aborted:
      return "Aborted";
    case HttpErrorReason::Terminated:
      return "Terminated";
    case HttpErrorReason::Io:
      return "Io";
  }
  return "unknown";
}

HttpError::HttpError(HttpErrorReason reason, const std::string& detail, int status)
    : std::runtime_error(std::string(to_string(reason)) + ": " + detail),
      reason_(reason),
      status_(status) {}

}  // namespace tovu::net
