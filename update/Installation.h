#pragma once
// A release put in place: downloaded through the dialog into a file claimed for this launcher
// alone, proven against its signature, stamped with the announced time, its signature kept, and
// renamed over the program in one step.

#include <string>
#include <vector>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "update/Signature.h"
#include "update/UpdatePlan.h"
#include "update/UpdateReason.h"

namespace tovu::update {

struct Release {
  std::string url;                    // the program's
  platform::FileTime announced;       // the HEAD's time, which the GET must not contradict
  const CheckedSignature& signature;  // the offered one, checked
};

// Puts `release` in place of `program` (`existed`: there is one to replace; `hadKept`: its kept
// signature held, and is put back when the rename fails). A launcher that finds the program put
// in place by another one meanwhile (it has the announced time) leaves it. Throws: Busy
// (another launcher holds the download's file), NotAFile, CannotCreate, Cancelled, the failure
// the dialog handed back (OtherLastModified, the network's reason of the GET), the signature's
// failure, KeepSignature, Rename; the program, its time and its kept signature are then as they
// were.
void installRelease(const Release& release, const platform::Path& program, const PublicKey& key,
                    bool existed, bool hadKept, std::vector<UpdateNote>& notes);

}  // namespace tovu::update
