#pragma once
// A signature's whole verdict in one call, in minisign's order: the file's digest first, then
// everything that needs no file. The launcher makes the same checks the other way round (all
// that needs no file before the download, the digest after it), so where a signature fails both,
// this names the digest's failure and the launcher the other.

#include <span>
#include <string_view>

#include "update/Signature.h"

namespace tovu::test {

// Throws SignatureFailure on the first failure.
inline void verifySignature(const update::PublicKey& key,
                            const update::MinisignSignature& signature,
                            std::span<const unsigned char, update::kBlake2b512Bytes> digest,
                            std::string_view expectedFileName) {
  update::verifyFileDigest(key, signature, digest);
  update::verifyWithoutFile(key, signature, expectedFileName);
}

}  // namespace tovu::test
