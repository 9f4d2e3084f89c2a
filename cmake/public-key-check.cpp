// Run on the build machine by cmake/PublicKeyCheck.cmake: the launcher's own key parser judges
// the maker's key before the launcher is configured with it.
//
//   public-key-check <base64 line of the .pub file>
//
// Exit 0: the launcher can use the key. Exit 1: it cannot, and standard error says why.

#include <iostream>

#include "update/Signature.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: public-key-check <base64 line of a minisign public key>\n";
    return 2;
  }
  try {
    tovu::update::parsePublicKey(argv[1]);
    return 0;
  } catch (const tovu::update::SignatureFailure& failure) {
    std::cerr << failure.detail() << '\n';
    return 1;
  }
}
