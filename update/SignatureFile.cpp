// The file side of the authenticity check, apart from Signature.cpp so that the latter needs
// nothing but libsodium (the build's key check compiles it for the build machine).

#include <vector>

#include "platform/Files.h"
#include "platform/SystemError.h"
#include "update/Limits.h"
#include "update/Signature.h"

namespace tovu::update {

Blake2b512Digest digestFile(const platform::Path& path, platform::FileIdentity* hashed) {
  try {
    platform::InputFile file = platform::InputFile::open(path);
    const platform::FileIdentity before = file.identity();
    Blake2b512 hash;
    std::vector<char> buffer(kDigestReadChunkBytes);
    while (const std::size_t count = file.read(buffer)) {
      hash.update(std::span<const char>(buffer.data(), count));
    }
    if (file.identity() != before) {
      throw SignatureFailure(SignatureError::ReadFailed,
                             platform::pathToUtf8(path) + " changed while it was read");
    }
    if (hashed) *hashed = before;
    return hash.digest();
  } catch (const platform::SystemError& error) {
    throw SignatureFailure(SignatureError::ReadFailed, error.what());
  }
}

}  // namespace tovu::update
