#pragma once
// What a launcher beside a local copy of the program would make of it: current by its time, in
// use, and the offered release against the signature kept beside it.

#include <optional>
#include <string>

#include "platform/FileTime.h"
#include "tools/check/Report.h"
#include "tools/check/SignatureChecks.h"
#include "tools/check/TrustedKey.h"
#include "update/UpdateFileU.h"
#include "update/UpdatePlan.h"

namespace tovu::check {

struct LocalCopy {
  std::string path;  // UTF-8
  bool exists = false;
  platform::FileTime time;
};

// A line about the copy: there or not, its time, and its name against the launcher's.
LocalCopy inspectLocal(const std::string& pathUtf8, Report& report);

// A warn line when the file is not named as the launcher names its program.
void warnUnlessTargetName(const std::string& pathUtf8, Report& report);

// The launcher compares the times first; equal means current, nothing more is asked.
bool judgeCurrent(const LocalCopy& local, const std::optional<platform::FileTime>& serverTime,
                  Report& report);

// Windows refuses to replace a running program; the launcher asks before it downloads.
bool judgeNotInUse(const LocalCopy& local, Report& report);

// A FAIL line for the first of the launcher's names beside the copy that holds something other
// than a file of a launcher's own, or for a temporary another process holds
// (update::lookAtFolder found them): a launcher leaves it and updates nothing.
void judgeNamesHoldFiles(const update::UpdateFacts& facts, Report& report);

// Whether the copy is the kept signature's release, asked as a launcher asks it
// (update::installedBytes: by its time, else by its digest); a line says which.
update::InstalledBytes judgeInstalled(const LocalCopy& local, const CheckedSignature& kept,
                                      const TrustedKey& key, Report& report);

// The lines for the step the launcher's plan ends with once the release is known: a refusal of
// an older release, of another one with the same timestamp, of one signed in the future; the
// installed release left as it is or downloaded again.
void reportRelease(const update::UpdatePlan& plan, const update::UpdateFacts& facts,
                   Report& report);

// Whether the copy's bytes are the release the signature covers (unreadable: no).
bool localMatches(const LocalCopy& local, const CheckedSignature& offered, const TrustedKey& key);

}  // namespace tovu::check
