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

// The launcher's own decision (update::releaseStep): an older release than the installed one is
// refused, the installed release itself only restamped, another one downloaded.
using ReleaseStep = update::ReleaseStep;
ReleaseStep judgeAgainstKept(const LocalCopy& local, const JudgedSignature& offered,
                             const TrustedKey& key, Report& report);

// Whether the copy's bytes are the release the signature covers (unreadable: no).
bool localMatches(const LocalCopy& local, const JudgedSignature& offered, const TrustedKey& key);

}  // namespace tovu::check
