/*
 * Reads, judges and replaces the signature file kept beside the program. That file's write time
 * carries state: keepSignature can stamp it with the time of a program whose bytes were proven,
 * and installedBytes later takes equal times as that proof and skips the hashing.
 * readKeptSignature and keepSignature throw on failure, while the functions that take notes turn a
 * failed check into a note and a lesser answer.
 */
#include "update/KeptSignature.h"

#include <exception>

#include "platform/Files.h"
#include "update/Limits.h"
#include "update/UpdateResult.h"

namespace tovu::update {

CheckedSignature readKeptSignature(const platform::Path& keptPath, const PublicKey& key,
                                   std::string_view fileName) {
  return checkSignatureText(platform::readSmallFile(keptPath, kMaxSignatureFileBytes), key,
                            fileName);
}

std::optional<CheckedSignature> keptSignatureIfItHolds(const platform::Path& keptPath,
                                                       const PublicKey& key,
                                                       std::string_view fileName,
                                                       std::vector<UpdateNote>& notes) {
  // A missing file is no failure and leaves no note; one that is there but cannot be read or
  // verified gets the note below.
  if (!platform::fileExists(keptPath)) return std::nullopt;
  try {
    return readKeptSignature(keptPath, key, fileName);
  } catch (const std::exception&) {
    note(notes, "kept signature", UpdateNote::KeptSignatureNone,
         failureText(std::current_exception()));
    return std::nullopt;
  }
}

InstalledBytes installedBytes(const platform::Path& program, const platform::Path& keptPath,
                              const PublicKey& key, const CheckedSignature& kept,
                              std::vector<UpdateNote>& notes, platform::FileIdentity* proven) {
  const platform::FileTime programTime = platform::readLastWriteTime(program);
  // Two default times would compare equal and prove nothing, so they fall through to the hashing.
  if (programTime != platform::FileTime{} && programTime == platform::readLastWriteTime(keptPath)) {
    return InstalledBytes::KeptRelease;
  }
  try {
    verifyFileDigest(key, kept.parsed, digestFile(program, proven));
    return InstalledBytes::ProvenByDigest;
  } catch (const std::exception&) {
    note(notes, "installed program", UpdateNote::NotKeptRelease,
         failureText(std::current_exception()));
    return InstalledBytes::Other;
  }
}

void keepSignature(const platform::Path& keptPath, const std::string& text,
                   const std::optional<platform::FileTime>& provenAt) {
  const platform::Path temporary = keptSignatureTemporary(keptPath);
  platform::OutputFile file;
  try {
    file = platform::OutputFile::claim(temporary);
    file.write(text);
    // Set after the write, which would move the time on, and before the rename, so that the new
    // text appears at keptPath together with its time.
    if (provenAt) file.setLastWriteTime(*provenAt);
    file.flushToDisk();
    file.renameOver(keptPath, temporary);  // its own mode: a signature is no program
  } catch (const std::exception& e) {
    // `file` is declared outside the try, so this also runs when claim threw and it is still
    // default-constructed.
    file.discard();
    // Its cause stays inside, so that a full disk is told as one.
    std::throw_with_nested(UpdateFailure(UpdateReason::KeepSignature, e.what()));
  }
}

std::optional<KeptFile> readKeptFile(const platform::Path& keptPath,
                                     std::vector<UpdateNote>& notes) {
  try {
    return KeptFile{platform::readSmallFile(keptPath, kMaxSignatureFileBytes),
                    platform::readLastWriteTime(keptPath)};
  } catch (const std::exception&) {
    note(notes, "kept signature", UpdateNote::RestoreSignature,
         failureText(std::current_exception()));
    return std::nullopt;
  }
}

}  // namespace tovu::update
