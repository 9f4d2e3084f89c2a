#pragma once
// The signature kept beside the installed program: the floor later releases are held to, and
// the proof of the installed bytes while the program keeps the time they were proven at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileTime.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "update/ProgramNames.h"
#include "update/Signature.h"
#include "update/UpdatePlan.h"
#include "update/UpdateReason.h"

namespace tovu::update {

// The signature kept at `keptPath`, read and checked as an update takes it (at most
// kMaxSignatureFileBytes). Throws with the reason it does not hold; an update then counts it as
// none.
CheckedSignature readKeptSignature(const platform::Path& keptPath, const PublicKey& key,
                                   std::string_view fileName);

// The kept signature when there is one that holds (readable, well formed, by the maker's key,
// for this file); anything else counts as none, noted, and is replaced after the next verified
// update.
std::optional<CheckedSignature> keptSignatureIfItHolds(const platform::Path& keptPath,
                                                       const PublicKey& key,
                                                       std::string_view fileName,
                                                       std::vector<UpdateNote>& notes);

// Whether the program is the release `kept` covers: it is while it has the time the kept
// signature was given when its bytes were proven; else its bytes are hashed. `proven`: with
// ProvenByDigest, set to the identity of the very file that was hashed.
InstalledBytes installedBytes(const platform::Path& program, const platform::Path& keptPath,
                              const PublicKey& key, const CheckedSignature& kept,
                              std::vector<UpdateNote>& notes,
                              platform::FileIdentity* proven = nullptr);

// The release's signature, kept beside its program: written to a temporary name with the
// program's time (`provenAt`, when the program has one), flushed, renamed. Throws
// UpdateFailure(KeepSignature); nothing of the temporary stays.
void keepSignature(const platform::Path& keptPath, const std::string& text,
                   const std::optional<platform::FileTime>& provenAt);

// A kept signature's file as it was, to be put back after a failed rename.
struct KeptFile {
  std::string text;
  platform::FileTime time;
};
// nullopt, noted, when it cannot be read.
std::optional<KeptFile> readKeptFile(const platform::Path& keptPath,
                                     std::vector<UpdateNote>& notes);

}  // namespace tovu::update
