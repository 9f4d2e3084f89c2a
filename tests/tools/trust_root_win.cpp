// Test-only: adds a root certificate (a DER file) to the machine's ROOT store of the Wine prefix
// it runs in, so that the TLS rows' servers, whose certificates a root made for the run issued,
// are trusted as a company's own root is on a real system. It stays in that prefix's registry;
// nothing of the host's store changes. Adding it again replaces it.
//
//   trust_root_win ROOT.der      prints "trusted" and exits 0, or the reason and exits 1

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_root_win ROOT.der\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    std::fprintf(stderr, "trust_root_win: cannot read %ls\n", argv[1]);
    return 1;
  }
  if (der.empty()) {
    std::fprintf(stderr, "trust_root_win: %ls is empty or missing\n", argv[1]);
    return 1;
  }
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "trust_root_win: cannot open the machine's ROOT store: error %lu\n",
                 ::GetLastError());
    return 1;
  }
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "trust_root_win: the store refused the certificate: error %lu\n", error);
    return 1;
  }
  std::printf("trusted\n");
  return 0;
}
