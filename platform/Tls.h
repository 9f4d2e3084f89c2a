#pragma once
// A TLS client session over bytes its caller carries: the caller owns the nonblocking socket and
// its waits (each bounded by the event loop), the session turns what was received into what to
// send and into plain text. Windows: Schannel through SSPI; POSIX: OpenSSL. Either way TLS 1.2
// or later, SNI with the host, and the server's certificate judged by the system's store with
// the host's name; nothing skips that check.

#include <memory>
#include <string>
#include <string_view>

#include "platform/NamedError.h"

namespace tovu::platform {

// Why a TLS session failed.
enum class TlsFailure {
  Untrusted,    // the chain ends at no root of the system's store (self-signed, another root)
  Expired,      // a certificate of the chain has expired or is not yet valid
  WrongName,    // the certificate is another host's
  Protocol,     // the server offers no protocol version of TLS 1.2 or later
  Handshake,    // the handshake failed otherwise, or the server broke it off
  Record,       // after the handshake: a record that does not decrypt
  Unavailable,  // the system's TLS could not be started
};

constexpr auto nameTable(TlsFailure) {
  using enum TlsFailure;
  return std::to_array<Named<TlsFailure>>({
      {Untrusted, "Untrusted"},
      {Expired, "Expired"},
      {WrongName, "WrongName"},
      {Protocol, "Protocol"},
      {Handshake, "Handshake"},
      {Record, "Record"},
      {Unavailable, "Unavailable"},
  });
}

// Its text says what failed in the system's words; the HTTP client names the reason.
using TlsError = DetailError<TlsFailure>;

class TlsSession {
 public:
  // Loads and starts the system's TLS once per process (a no-op after the first call), so that
  // it is not first loaded while a helper thread of another request (a name lookup) runs: under
  // Wine, Schannel loaded beside a lookup in progress hung both now and then. Failures are kept
  // for the session's constructor to report.
  static void prepare();

  // A client session for `host` (SNI and the name the certificate must carry). Throws TlsError.
  explicit TlsSession(const std::string& host);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Takes the bytes received from the server (none at the start), appends the handshake's
  // answer to `outgoing`; true once the handshake has ended and the certificate was found good.
  // Bytes past the handshake are kept for decrypt. Throws TlsError.
  bool handshake(std::string_view received, std::string& outgoing);

  // Appends `plain` as records to `outgoing`. Throws TlsError(Record).
  void encrypt(std::string_view plain, std::string& outgoing);

  // Appends the plain text of the records in `received` (and of any kept before) to `plain`; an
  // incomplete record is kept for the next call. False once the server has closed the session
  // (close_notify). Throws TlsError(Record).
  bool decrypt(std::string_view received, std::string& plain);

  // The protocol version agreed ("TLSv1.3"), for diagnostics.
  std::string protocol() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovu::platform
