// Schannel through SSPI over bytes the caller carries: InitializeSecurityContextW's tokens in
// and out until the handshake ends, then EncryptMessage and DecryptMessage. The certificate is
// judged here, explicitly (ISC_REQ_MANUAL_CRED_VALIDATION): its chain built by the system
// (CertGetCertificateChain) and held to the SSL policy with the server's name
// (CertVerifyCertificateChainPolicy), so a root in the system's store, a maker's or a company's
// own included, counts as it does for every Windows program. No store and no root of ours.

#include "platform/Tls.h"

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <subauth.h>
#include <wincrypt.h>
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/SystemError.h"
#include "platform/win32/SecurityHandles.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace {

using win32::UniqueCertificate;
using win32::UniqueCertificateChain;
using win32::UniqueContextBuffer;
using win32::UniqueCredentials;
using win32::UniqueSecurityContext;

constexpr DWORD kContextRequests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                   ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                   ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
// Our credentials ask for no client certificate and leave the check of the server's to us.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
constexpr DWORD kTls12And13 = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// The names of the codes a certificate's judgement gives, which not every system words.
struct NamedCode {
  HRESULT code;
  const char* name;
};
constexpr NamedCode kCertificateCodes[] = {
    {CERT_E_EXPIRED, "CERT_E_EXPIRED: a certificate has expired or is not yet valid"},
    {CERT_E_VALIDITYPERIODNESTING, "CERT_E_VALIDITYPERIODNESTING: validity periods do not nest"},
    {CERT_E_UNTRUSTEDROOT,
     "CERT_E_UNTRUSTEDROOT: the chain ends at a root the system does not trust"},
    {CERT_E_CHAINING, "CERT_E_CHAINING: no chain to a trusted root could be built"},
    {CERT_E_CN_NO_MATCH, "CERT_E_CN_NO_MATCH: the certificate is for another name"},
    {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE: the certificate is not for a server"},
    {CERT_E_REVOKED, "CERT_E_REVOKED: the certificate was revoked"},
    {TRUST_E_CERT_SIGNATURE, "TRUST_E_CERT_SIGNATURE: a signature of the chain does not verify"},
};

// The system's words for `status` (or our name for a certificate's code), and its number.
std::string statusText(SECURITY_STATUS status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, " (0x%08lX)", static_cast<unsigned long>(status));
  for (const NamedCode& known : kCertificateCodes) {
    if (known.code == status) return known.name + std::string(hex);
  }
  return systemErrorText(static_cast<int>(status)) + hex;
}

// TLS 1.2 and 1.3 where the system offers them, nothing older. SCH_CREDENTIALS (Windows 10 1809
// and later; TLS 1.3 needs it) disables the rest; an older system refuses it, and SCHANNEL_CRED
// enables TLS 1.2 and 1.3, or TLS 1.2 alone where 1.3 is unknown.
UniqueCredentials acquireCredentials() {
  UniqueCredentials credentials;
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~static_cast<DWORD>(kTls12And13);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kCredentialFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status =
      ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &modern, nullptr, nullptr, credentials.place(), &expiry);
  if (status == SEC_E_OK) {
    credentials.adopt();
    return credentials;
  }
  for (const DWORD protocols : {kTls12And13, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT)}) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = protocols;
    older.dwFlags = kCredentialFlags;
    status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                         SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                         credentials.place(), &expiry);
    if (status == SEC_E_OK) {
      credentials.adopt();
      return credentials;
    }
  }
  throw TlsError(TlsFailure::Unavailable,
                 "the system's TLS (Schannel) offers no TLS 1.2: " + statusText(status));
}

// The process's credentials, acquired once (every session shares them), with the system's root
// store opened once so that its first loading happens here too; or the reason they are not.
struct SharedCredentials {
  UniqueCredentials credentials;
  std::string failure;
};

SharedCredentials& sharedCredentials() {
  static SharedCredentials shared = [] {
    SharedCredentials made;
    try {
      made.credentials = acquireCredentials();
    } catch (const TlsError& e) {
      made.failure = e.detail();
    }
    const win32::UniqueCertificateStore roots(
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT"));
    return made;
  }();
  return shared;
}

TlsFailure failureOfPolicyError(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
      return TlsFailure::Expired;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return TlsFailure::WrongName;
    default:
      return TlsFailure::Untrusted;
  }
}

// What a chain's trust status says against it, in words; revocation that could not be looked
// up does not count (no revocation check is asked for: the program's signature is the last word).
struct ChainFlag {
  DWORD flag;
  const char* words;
};
constexpr ChainFlag kChainFlags[] = {
    {CERT_TRUST_IS_NOT_TIME_VALID, "a certificate has expired or is not yet valid"},
    {CERT_TRUST_IS_NOT_TIME_NESTED, "validity periods do not nest"},
    {CERT_TRUST_IS_REVOKED, "a certificate was revoked"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature does not verify"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not a server's certificate"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "the chain ends at a root the system does not trust"},
    {CERT_TRUST_IS_CYCLIC, "the chain is cyclic"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "no chain to a root of the system's store could be built"},
    {CERT_TRUST_INVALID_EXTENSION, "an extension is invalid"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "a basic constraint is broken"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "a name constraint is broken"},
};
constexpr DWORD kRevocationUnknown =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

std::string chainFaults(DWORD status) {
  std::string words;
  for (const ChainFlag& known : kChainFlags) {
    if ((status & known.flag) == 0) continue;
    if (!words.empty()) words += "; ";
    words += known.words;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, " (trust status 0x%08lX)", static_cast<unsigned long>(status));
  return (words.empty() ? std::string("the chain is not trusted") : words) + hex;
}

bool isProtocolStatus(SECURITY_STATUS status) {
  return status == SEC_E_UNSUPPORTED_FUNCTION || status == SEC_E_ALGORITHM_MISMATCH;
}

}  // namespace

struct TlsSession::State {
  std::string host;
  std::wstring wideHost;
  CredHandle* credentials = nullptr;  // the process's (sharedCredentials)
  UniqueSecurityContext context;
  std::string incoming;  // received, not yet taken by the session
  SecPkgContext_StreamSizes sizes{};
  bool started = false;
  bool done = false;
  bool closed = false;

  // One InitializeSecurityContextW step over what was received (nothing at the start); its
  // token goes to `outgoing`, bytes it left (SECBUFFER_EXTRA) stay in `incoming`.
  SECURITY_STATUS step(std::string& outgoing) {
    SecBuffer in[2] = {
        {static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    const bool first = !context.valid();
    SecHandle* newContext = first ? context.place() : context.get();
    const SECURITY_STATUS status = ::InitializeSecurityContextW(
        credentials, first ? nullptr : context.get(), wideHost.data(), kContextRequests, 0, 0,
        first ? nullptr : &inDesc, 0, newContext, &outDesc, &attributes, nullptr);
    const UniqueContextBuffer token(out[0].pvBuffer);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) context.adopt();
    if (status == SEC_E_INCOMPLETE_MESSAGE) return status;
    if (token.valid() && out[0].cbBuffer > 0) {
      outgoing.append(static_cast<const char*>(token.get()), out[0].cbBuffer);
    }
    if (!first) {
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        incoming.erase(0, incoming.size() - in[1].cbBuffer);
      } else {
        incoming.clear();
      }
    }
    return status;
  }

  // The version agreed must be TLS 1.2 or later whatever the credentials asked for: Wine's
  // Schannel ignored the versions they disable and agreed on TLS 1.0.
  void judgeProtocol() {
    SecPkgContext_ConnectionInfo info{};
    const SECURITY_STATUS status =
        ::QueryContextAttributesW(context.get(), SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) failHandshake(status);
    if ((info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(info.dwProtocol));
      throw TlsError(TlsFailure::Protocol, "no TLS 1.2 or later with " + host +
                                               ": the server agreed on protocol " + hex +
                                               " (TLS 1.0 0x80, TLS 1.1 0x200)");
    }
  }

  // The server's certificate, held to the SSL policy with its name by the system's store.
  void judgeCertificate() {
    PCCERT_CONTEXT remote = nullptr;
    SECURITY_STATUS status = ::QueryContextAttributesW(
        context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&remote));
    const UniqueCertificate certificate(remote);
    if (status != SEC_E_OK || !certificate.valid()) {
      throw TlsError(TlsFailure::Handshake,
                     "the server " + host + " presented no certificate: " + statusText(status));
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr,
                                   certificate.get()->hCertStore, &chainPara, 0, nullptr, &built)) {
      throw TlsError(TlsFailure::Untrusted,
                     "the certificate " + host +
                         " presented has no chain: " + systemErrorText(lastSystemErrorCode()));
    }
    const UniqueCertificateChain chain(built);
    // The chain's own verdict first: the SSL policy of some systems (Wine's) passes a chain that
    // reaches no root at all.
    const DWORD faults = chain.get()->TrustStatus.dwErrorStatus & ~kRevocationUnknown;
    if (faults != 0) {
      throw TlsError((faults & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED)) != 0
                         ? TlsFailure::Expired
                         : TlsFailure::Untrusted,
                     "the certificate " + host + " presented was refused: " + chainFaults(faults));
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = wideHost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy,
                                            &verdict)) {
      throw TlsError(TlsFailure::Untrusted, "the certificate " + host +
                                                " presented could not be judged: " +
                                                systemErrorText(lastSystemErrorCode()));
    }
    if (verdict.dwError != 0) {
      throw TlsError(failureOfPolicyError(verdict.dwError),
                     "the certificate " + host + " presented was refused: " +
                         statusText(static_cast<SECURITY_STATUS>(verdict.dwError)));
    }
  }

  [[noreturn]] void failHandshake(SECURITY_STATUS status) const {
    if (isProtocolStatus(status)) {
      throw TlsError(TlsFailure::Protocol,
                     "no TLS 1.2 or later with " + host + ": " + statusText(status));
    }
    throw TlsError(TlsFailure::Handshake,
                   "TLS handshake with " + host + " failed: " + statusText(status));
  }
};

void TlsSession::prepare() { sharedCredentials(); }

TlsSession::TlsSession(const std::string& host) : state_(std::make_unique<State>()) {
  state_->host = host;
  state_->wideHost = win32::wideFromUtf8(host);
  SharedCredentials& shared = sharedCredentials();
  if (!shared.failure.empty()) throw TlsError(TlsFailure::Unavailable, shared.failure);
  state_->credentials = shared.credentials.get();
}

TlsSession::~TlsSession() = default;

bool TlsSession::handshake(std::string_view received, std::string& outgoing) {
  State& s = *state_;
  s.incoming.append(received);
  if (!s.started) {
    s.started = true;
    const SECURITY_STATUS status = s.step(outgoing);  // the ClientHello, SNI with the host
    if (status != SEC_I_CONTINUE_NEEDED) s.failHandshake(status);
    return false;
  }
  while (!s.incoming.empty()) {
    const SECURITY_STATUS status = s.step(outgoing);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status == SEC_E_OK) {
      s.judgeProtocol();
      s.judgeCertificate();
      const SECURITY_STATUS sizes =
          ::QueryContextAttributesW(s.context.get(), SECPKG_ATTR_STREAM_SIZES, &s.sizes);
      if (sizes != SEC_E_OK) s.failHandshake(sizes);
      s.done = true;
      return true;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
      s.failHandshake(status);
    }
  }
  return false;
}

void TlsSession::encrypt(std::string_view plain, std::string& outgoing) {
  State& s = *state_;
  while (!plain.empty()) {
    const std::size_t length = std::min<std::size_t>(plain.size(), s.sizes.cbMaximumMessage);
    std::string record(s.sizes.cbHeader + length + s.sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.sizes.cbHeader, plain.data(), length);
    SecBuffer buffers[4] = {
        {s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(length), SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
        {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.sizes.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(s.context.get(), 0, &desc, 0);
    if (status != SEC_E_OK) {
      throw TlsError(TlsFailure::Record, "TLS: cannot encrypt: " + statusText(status));
    }
    outgoing.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    plain.remove_prefix(length);
  }
}

bool TlsSession::decrypt(std::string_view received, std::string& plain) {
  State& s = *state_;
  s.incoming.append(received);
  while (!s.closed && !s.incoming.empty()) {
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(s.incoming.size()), SECBUFFER_DATA, s.incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(s.context.get(), &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) break;
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
      s.closed = true;
      break;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      throw TlsError(TlsFailure::Record,
                     "TLS: a record from " + s.host + " does not decrypt: " + statusText(status));
    }
    std::string extra;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    s.incoming = std::move(extra);
    if (status == SEC_I_RENEGOTIATE) {
      // TLS 1.3's messages after the handshake (a session ticket): the context takes them. An
      // answer it would send is not: HTTP/1.0 sends nothing after its request.
      std::string ignored;
      const SECURITY_STATUS again = s.step(ignored);
      if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED &&
          again != SEC_E_INCOMPLETE_MESSAGE) {
        throw TlsError(TlsFailure::Record, "TLS: the server " + s.host +
                                               " asked for a new handshake: " + statusText(again));
      }
    }
  }
  return !s.closed;
}

std::string TlsSession::protocol() const {
  SecPkgContext_ConnectionInfo info{};
  if (::QueryContextAttributesW(state_->context.get(), SECPKG_ATTR_CONNECTION_INFO, &info) !=
      SEC_E_OK) {
    return "TLS";
  }
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  return "TLS";
}

}  // namespace tovu::platform
