// Placeholder until the Schannel session lands.
#include "platform/Tls.h"

namespace tovu::platform {

struct TlsSession::State {};

TlsSession::TlsSession(const std::string& host) {
  throw TlsError(TlsFailure::Unavailable, "TLS to " + host + " is not built into this program");
}
TlsSession::~TlsSession() = default;
bool TlsSession::handshake(std::string_view, std::string&) { return false; }
void TlsSession::encrypt(std::string_view, std::string&) {}
bool TlsSession::decrypt(std::string_view, std::string&) { return false; }
std::string TlsSession::protocol() const { return {}; }

}  // namespace tovu::platform
