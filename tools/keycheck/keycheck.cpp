// Build-time check of the maker's public key, run on the build machine by
// cmake/PublicKeyCheck.cmake before the launcher is configured.
//
//   keycheck <base64 line of the .pub file>
//
// Exit 0: the key is usable. Exit 1: it is not, and standard error says why. It parses the key
// exactly as the launcher will, then verifies a made-up signature with it: that must end in
// "bad signature". Should libgcrypt abort on this key anyway, the process dies of the signal and
// the configure step reports that instead of an exit code.

#include <iostream>

#include "update/Signature.h"

namespace {

using tovu::update::SignatureError;
using tovu::update::SignatureFailure;

int checkKey(const char* base64Line) {
  const tovu::update::PublicKey key = tovu::update::parsePublicKey(base64Line);
  tovu::update::MinisignSignature madeUp;
  madeUp.algorithm = {'E', 'D'};
  madeUp.keyId = key.keyId;
  madeUp.trustedComment = "file:keycheck";
  const tovu::update::Blake2b512Digest digest{};
  try {
    tovu::update::verifySignature(key, madeUp, digest, "keycheck");
  } catch (const SignatureFailure& failure) {
    if (failure.error() == SignatureError::BadSignature) return 0;
    throw;
  }
  std::cerr << "a made-up signature verified with this key\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: keycheck <base64 line of a minisign public key>\n";
    return 2;
  }
  try {
    return checkKey(argv[1]);
  } catch (const SignatureFailure& failure) {
    std::cerr << failure.detail() << '\n';
    return 1;
  }
}
