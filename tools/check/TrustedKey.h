#pragma once
// The public key the checker judges signatures with: the compiled-in one, or --key's .pub file
// or base64 line.

#include <optional>
#include <string>

#include "tools/check/Report.h"
#include "update/Signature.h"

namespace tovu::check {

struct TrustedKey {
  update::PublicKey key;
  std::string origin;  // where it came from, for the key id line
};

// nullopt, with a FAIL line saying why, when the key cannot be read or is no usable key.
std::optional<TrustedKey> loadTrustedKey(const std::optional<std::string>& argument,
                                         Report& report);

// The text of a small file (a signature, a key), at most `maxBytes`. Throws std::runtime_error
// with the system's reason, or when the file is larger.
std::string readSmallFile(const std::string& pathUtf8, std::size_t maxBytes);

}  // namespace tovu::check
