#pragma once
// A release put in place: downloaded through the dialog into a file claimed for this launcher
// alone, proven against its signature, stamped with the announced time, its signature kept, and
// renamed over the program in one step.

#include <functional>
#include <string>
#include <vector>

#include "platform/FileTime.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "update/Signature.h"
#include "update/UpdatePlan.h"
#include "update/UpdateReason.h"

namespace tovu::update {

// Asked at most once, when the downloaded bytes do not match the offered signature (a cache may
// have answered it from before the release's own was up): another signature of the announced
// program, asked past any cache, that the release rule lets through; null when there is none,
// and the mismatch stands. Throws the rule's refusal.
using SignatureRecheck = std::function<const CheckedSignature*()>;

struct Release {
  std::string url;                    // the program's
  platform::FileTime announced;       // the HEAD's time, which the GET must not contradict
  const CheckedSignature& signature;  // the offered one, checked
  SignatureRecheck recheck;           // may be empty: no recheck
};

// Puts `release` in place of `program` (`existed`: there is one to replace; `hadKept`: its kept
// signature held, and is put back when the rename fails). Bytes that do not match the offered
// signature are installed with the one `release.recheck` gives when they match it, without a
// second download. A launcher that finds the program put
// in place by another one meanwhile (it has the announced time) leaves it. Throws: Busy
// (another launcher holds the download's file), NotAFile, CannotCreate, Cancelled, the failure
// the dialog handed back (OtherLastModified, the network's reason of the GET), the signature's
// failure, KeepSignature, Rename; the program, its time and its kept signature are then as they
// were.
void installRelease(const Release& release, const platform::Path& program, const PublicKey& key,
                    bool existed, bool hadKept, std::vector<UpdateNote>& notes);

// The program just proven by its digest to be `kept`'s release (`proven`: the identity of the
// file that was hashed) gives the kept signature its time, so that the next launch need not
// hash it again. Written under the same claim as an install, and only while the program is
// still the very file that was hashed, unchanged, and the kept signature still `kept`: else
// (another launcher at work, or done meanwhile) nothing is written, noted. Never throws.
void keepProvenSignature(const platform::Path& program, const CheckedSignature& kept,
                         const platform::FileIdentity& proven, std::vector<UpdateNote>& notes);

}  // namespace tovu::update
