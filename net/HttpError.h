#pragma once
// Why a request failed, as a value: the reason names the failure, the detail says what was
// expected and what was found.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovu::net {

enum class HttpErrorReason {
  BadUrl,          // not an http:// URL we can request
  NameLookup,      // the host name could not be resolved
  Connect,         // the connection was refused or failed
  ConnectTimeout,  // no connection within the connect limit
  IdleTimeout,     // no byte received within the idle limit
  HeaderTimeout,   // the response header block did not end in time
  OverallTimeout,  // the request did not end within its overall limit
  HeaderTooLarge,  // the response header block exceeded its limit
  BadResponse,     // not a parsable HTTP response
  BadStatus,       // status above 399 other than 401 and 407
  BadRedirect,     // a Location that is not http:// or cannot be parsed
  ClosedEarly,     // the connection ended before the header or the announced length
  SinkFailed,      // the body sink refused the data (disk full, size limit)
  Aborted,         // Abort was called
  Terminated,      // the application was asked to terminate
  Io,              // a send or receive failed
};

std::string_view to_string(HttpErrorReason reason);

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorReason reason, const std::string& detail, int status = 0);
  HttpErrorReason reason() const { return reason_; }
  int status() const { return status_; }

 private:
  HttpErrorReason reason_;
  int status_;
};

}  // namespace tovu::net
