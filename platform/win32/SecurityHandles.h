#pragma once
// The RAII types of the system's TLS (SSPI and CryptoAPI), one per kind of handle, in the manner
// of Handles.h: credentials and security contexts (SecHandle values, whose "none" is a flag of
// ours: the system has no invalid value for them), certificate contexts and chains, and the
// buffers SSPI allocates for its caller.

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <utility>

#include "platform/win32/Handles.h"

namespace tovu::platform::win32 {

template <class Traits>
class UniqueSecHandle {
 public:
  UniqueSecHandle() = default;
  ~UniqueSecHandle() { reset(); }
  UniqueSecHandle(UniqueSecHandle&& other) noexcept
      : handle_(other.handle_), valid_(std::exchange(other.valid_, false)) {}
  UniqueSecHandle& operator=(UniqueSecHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      valid_ = std::exchange(other.valid_, false);
    }
    return *this;
  }
  UniqueSecHandle(const UniqueSecHandle&) = delete;
  UniqueSecHandle& operator=(const UniqueSecHandle&) = delete;

  bool valid() const { return valid_; }
  // The handle for a call that uses it; null while there is none.
  SecHandle* get() { return valid_ ? &handle_ : nullptr; }
  // Where a call that makes one writes it; adopt() once it has.
  SecHandle* place() {
    reset();
    return &handle_;
  }
  void adopt() { valid_ = true; }

  void reset() {
    if (!valid_) return;
    valid_ = false;
    const DWORD lastError = ::GetLastError();
    Traits::close(&handle_);
    ::SetLastError(lastError);
  }

 private:
  SecHandle handle_{};
  bool valid_ = false;
};

struct CredentialsTraits {
  static void close(SecHandle* handle) { ::FreeCredentialsHandle(handle); }
};
struct SecurityContextTraits {
  static void close(SecHandle* handle) { ::DeleteSecurityContext(handle); }
};

struct CertificateTraits {
  using Value = PCCERT_CONTEXT;
  static Value invalid() { return nullptr; }
  static void close(Value certificate) { ::CertFreeCertificateContext(certificate); }
};

struct CertificateChainTraits {
  using Value = PCCERT_CHAIN_CONTEXT;
  static Value invalid() { return nullptr; }
  static void close(Value chain) { ::CertFreeCertificateChain(chain); }
};

struct CertificateStoreTraits {
  using Value = HCERTSTORE;
  static Value invalid() { return nullptr; }
  static void close(Value store) { ::CertCloseStore(store, 0); }
};

// A token SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferTraits {
  using Value = void*;
  static Value invalid() { return nullptr; }
  static void close(Value buffer) { ::FreeContextBuffer(buffer); }
};

using UniqueCredentials = UniqueSecHandle<CredentialsTraits>;
using UniqueSecurityContext = UniqueSecHandle<SecurityContextTraits>;
using UniqueCertificate = UniqueResource<CertificateTraits>;
using UniqueCertificateChain = UniqueResource<CertificateChainTraits>;
using UniqueCertificateStore = UniqueResource<CertificateStoreTraits>;
using UniqueContextBuffer = UniqueResource<ContextBufferTraits>;

}  // namespace tovu::platform::win32
