// OpenSSL over memory BIOs: the session never touches the socket, so every wait stays the
// caller's. The system's store (SSL_CERT_FILE, SSL_CERT_DIR or OpenSSL's own folder) judges the
// chain; SSL_set1_host the name.

#include "platform/Tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace tovu::platform {
namespace {

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using UniqueContext = std::unique_ptr<SSL_CTX, ContextDeleter>;
using UniqueSsl = std::unique_ptr<SSL, SslDeleter>;

// Bytes taken from the outgoing BIO per read.
constexpr int kDrainPiece = 16 * 1024;

// OpenSSL's queued errors as one line, the queue emptied.
std::string queuedErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string("no further reason") : text;
}

// Sorts OpenSSL's verdict on the certificate into the reasons a caller can tell apart. Whatever is
// neither a date nor a name problem, such as a self-signed certificate, falls to Untrusted.
TlsFailure failureOfVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return TlsFailure::Expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::WrongName;
    default:
      return TlsFailure::Untrusted;
  }
}

// Compares only the reason part of the packed error code; which OpenSSL library raised it is not
// looked at.
bool isProtocolVersionError(unsigned long code) {
  const int reason = ERR_GET_REASON(code);
  return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
         reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_WRONG_VERSION_NUMBER;
}

}  // namespace

// Members are destroyed in reverse order, so the session and the two BIOs it owns go before the
// context.
struct TlsSession::State {
  UniqueContext context;
  UniqueSsl ssl;
  BIO* in = nullptr;   // owned by ssl: what the server sent
  BIO* out = nullptr;  // owned by ssl: what to send
  std::string host;
  bool closed = false;

  void feed(std::string_view received) {
    if (received.empty()) return;
    if (BIO_write(in, received.data(), static_cast<int>(received.size())) !=
        static_cast<int>(received.size())) {
      throw TlsError(TlsFailure::Record, "TLS: cannot buffer received bytes");
    }
  }

  // Appends to `outgoing` and keeps what it already holds. With 40000 bytes waiting, the reads
  // give 16384, 16384 and 7232; the next finds the BIO empty, returns no positive count and ends
  // the loop.
  void drain(std::string& outgoing) {
    char piece[kDrainPiece];
    for (;;) {
      const int n = BIO_read(out, piece, sizeof piece);
      if (n <= 0) return;
      outgoing.append(piece, static_cast<std::size_t>(n));
    }
  }

  [[noreturn]] void failHandshake() {
    // Asked before the error queue, because a refused certificate also queues a general handshake
    // error that says less about the cause.
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) {
      // This message does not use the queue, so it is emptied here; entries left behind would
      // still be on this thread's queue for later OpenSSL calls.
      ERR_clear_error();
      throw TlsError(failureOfVerifyResult(verify),
                     "the certificate " + host +
                         " presented was refused: " + X509_verify_cert_error_string(verify));
    }
    // Peeked, not taken, so that queuedErrors() can still put this entry in the message.
    const unsigned long first = ERR_peek_error();
    if (first != 0 && isProtocolVersionError(first)) {
      throw TlsError(TlsFailure::Protocol,
                     "no TLS 1.2 or later with " + host + ": " + queuedErrors());
    }
    throw TlsError(TlsFailure::Handshake,
                   "TLS handshake with " + host + " failed: " + queuedErrors());
  }
};

void TlsSession::prepare() { OPENSSL_init_ssl(0, nullptr); }

TlsSession::TlsSession(const std::string& host) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.host = host;
  ERR_clear_error();
  s.context.reset(SSL_CTX_new(TLS_client_method()));
  if (!s.context) throw TlsError(TlsFailure::Unavailable, "TLS: " + queuedErrors());
  SSL_CTX_set_min_proto_version(s.context.get(), TLS1_2_VERSION);
  // With SSL_VERIFY_PEER a client handshake fails when the chain or the name does not verify; the
  // null callback leaves OpenSSL's verdict as it is.
  SSL_CTX_set_verify(s.context.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(s.context.get()) != 1) {
    throw TlsError(TlsFailure::Unavailable, "TLS: the system's store: " + queuedErrors());
  }
  s.ssl.reset(SSL_new(s.context.get()));
  if (!s.ssl) throw TlsError(TlsFailure::Unavailable, "TLS: " + queuedErrors());
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  // Until SSL_set_bio hands them over, the BIOs belong to this function. One of them may be null
  // here, which BIO_free accepts.
  if (!s.in || !s.out) {
    BIO_free(s.in);
    BIO_free(s.out);
    throw TlsError(TlsFailure::Unavailable, "TLS: " + queuedErrors());
  }
  SSL_set_bio(s.ssl.get(), s.in, s.out);
  SSL_set_connect_state(s.ssl.get());
  // The name the certificate must carry, with SNI; a dotted address must be an IP SAN and is
  // sent as no SNI (RFC 6066 names hosts only).
  in_addr address{};
  const bool numeric = inet_pton(AF_INET, host.c_str(), &address) == 1;
  const bool named =
      numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl.get()), host.c_str()) == 1
              : SSL_set1_host(s.ssl.get(), host.c_str()) == 1 &&
                    SSL_set_tlsext_host_name(s.ssl.get(), host.c_str()) == 1;
  if (!named) {
    throw TlsError(TlsFailure::Unavailable, "TLS: the host name " + host + ": " + queuedErrors());
  }
}

TlsSession::~TlsSession() = default;

// One step of the handshake. The first call can pass nothing in `received` and yields the client's
// opening message. On false the caller sends `outgoing`, reads more from the server and calls
// again; on true there may still be bytes to send.
bool TlsSession::handshake(std::string_view received, std::string& outgoing) {
  State& s = *state_;
  s.feed(received);
  // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a plain
  // "need more bytes" into a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(s.ssl.get());
  // Drained before the result is judged, so `outgoing` also gets the last message of a finished
  // handshake, or the alert of a failed one.
  s.drain(outgoing);
  if (result == 1) return true;
  const int error = SSL_get_error(s.ssl.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  s.failHandshake();
}

// Appends the encrypted records to `outgoing`; empty input adds nothing.
void TlsSession::encrypt(std::string_view plain, std::string& outgoing) {
  State& s = *state_;
  while (!plain.empty()) {
    ERR_clear_error();
    const int n = SSL_write(s.ssl.get(), plain.data(), static_cast<int>(plain.size()));
    if (n <= 0) throw TlsError(TlsFailure::Record, "TLS: cannot encrypt: " + queuedErrors());
    plain.remove_prefix(static_cast<std::size_t>(n));
    s.drain(outgoing);
  }
}

// Appends to `plain` whatever the bytes so far complete. Returns false once the server's closing
// alert has been read, and on each call after that; text decrypted before the alert is kept.
bool TlsSession::decrypt(std::string_view received, std::string& plain) {
  State& s = *state_;
  s.feed(received);
  char piece[kDrainPiece];
  while (!s.closed) {
    ERR_clear_error();
    const int n = SSL_read(s.ssl.get(), piece, sizeof piece);
    if (n > 0) {
      plain.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    const int error = SSL_get_error(s.ssl.get(), n);
    // An incomplete record stays buffered in the session until a later call brings the rest.
    if (error == SSL_ERROR_WANT_READ) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      s.closed = true;
      break;
    }
    throw TlsError(TlsFailure::Record,
                   "TLS: a record from " + s.host + " does not decrypt: " + queuedErrors());
  }
  // What the session would answer now (a key update's) is not sent: the request is out and
  // HTTP/1.0 sends nothing more.
  std::string ignored;
  s.drain(ignored);
  return !s.closed;
}

std::string TlsSession::protocol() const { return SSL_get_version(state_->ssl.get()); }

}  // namespace tovu::platform
