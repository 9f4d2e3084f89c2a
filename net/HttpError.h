#pragma once
// Why a request failed, as a value: the reason names the failure, the detail says what was
// expected and what was found.

#include <array>
#include <string>
#include <utility>

#include "platform/NamedError.h"

namespace tovu::net {

enum class HttpErrorReason {
  BadUrl,          // not an http:// or https:// URL we can request
  NameLookup,      // the host name could not be resolved
  Connect,         // the connection was refused or failed
  ConnectTimeout,  // no connection within the connect limit
  IdleTimeout,     // no byte received within the idle limit
  HeaderTimeout,   // the response header block did not end in time
  OverallTimeout,  // the request did not end within its overall limit
  HeaderTooLarge,  // the response header block exceeded its limit
  BadResponse,     // not a parsable HTTP response
  BadStatus,       // status above 399 other than 401 and 407
  BadRedirect,     // a Location that is not http:// or https:// or cannot be parsed
  ClosedEarly,     // the connection ended before the header or the announced length
  SinkFailed,      // the body sink refused the data (disk full, size limit)
  Aborted,         // Abort was called
  Terminated,      // the application was asked to terminate
  Io,              // a send or receive failed
  // https://: the same requests inside TLS; none of these is retried over plain HTTP.
  TlsHandshakeTimeout,  // the TLS handshake did not end within its limit
  TlsUntrusted,         // the certificate's chain ends at no root of the system's store
  TlsExpired,           // a certificate of the chain has expired or is not yet valid
  TlsWrongName,         // the certificate is another host's
  TlsProtocol,          // the server offers nothing of TLS 1.2 or later
  TlsHandshake,         // the TLS handshake failed otherwise, or the server broke it off
  TlsUnavailable,       // the system's TLS could not be started
  TlsDowngrade,         // a relocation from https:// to http://
};

constexpr auto nameTable(HttpErrorReason) {
  using enum HttpErrorReason;
  return std::to_array<platform::Named<HttpErrorReason>>({
      {BadUrl, "BadUrl"},
      {NameLookup, "NameLookup"},
      {Connect, "Connect"},
      {ConnectTimeout, "ConnectTimeout"},
      {IdleTimeout, "IdleTimeout"},
      {HeaderTimeout, "HeaderTimeout"},
      {OverallTimeout, "OverallTimeout"},
      {HeaderTooLarge, "HeaderTooLarge"},
      {BadResponse, "BadResponse"},
      {BadStatus, "BadStatus"},
      {BadRedirect, "BadRedirect"},
      {ClosedEarly, "ClosedEarly"},
      {SinkFailed, "SinkFailed"},
      {Aborted, "Aborted"},
      {Terminated, "Terminated"},
      {Io, "Io"},
      {TlsHandshakeTimeout, "TlsHandshakeTimeout"},
      {TlsUntrusted, "TlsUntrusted"},
      {TlsExpired, "TlsExpired"},
      {TlsWrongName, "TlsWrongName"},
      {TlsProtocol, "TlsProtocol"},
      {TlsHandshake, "TlsHandshake"},
      {TlsUnavailable, "TlsUnavailable"},
      {TlsDowngrade, "TlsDowngrade"},
  });
}
using platform::to_string;

class HttpError : public platform::NamedError<HttpErrorReason> {
 public:
  HttpError(HttpErrorReason reason, std::string detail, int status = 0)
      : NamedError(reason, std::move(detail)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace tovu::net
