#include "tools/check/LocalChecks.h"

#include <vector>

#include "launcher/Launcher.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "tools/check/Text.h"
#include "update/KeptSignature.h"

namespace tovu::check {

LocalCopy inspectLocal(const std::string& pathUtf8, Report& report) {
  LocalCopy local{pathUtf8, platform::fileExists(platform::pathFromUtf8(pathUtf8)), {}};
  if (!local.exists) {
    report.ok("local", pathUtf8 + " is not there: a launcher installs the release");
    return local;
  }
  local.time = platform::readLastWriteTime(platform::pathFromUtf8(pathUtf8));
  report.ok("local", pathUtf8 + ", last written " + instantText(local.time));
  warnUnlessTargetName(pathUtf8, report);
  return local;
}

void warnUnlessTargetName(const std::string& pathUtf8, Report& report) {
  // Windows also takes "/" between folders, which fileNameOf leaves in.
  std::string name = platform::pathToUtf8(platform::fileNameOf(platform::pathFromUtf8(pathUtf8)));
  name.erase(0, name.rfind('/') + 1);
  if (name != launcher::kTargetName) {
    report.warn("local name", quoted(name) + ": a launcher keeps only " + launcher::kTargetName +
                                  " beside itself");
  }
}

bool judgeCurrent(const LocalCopy& local, const std::optional<platform::FileTime>& serverTime,
                  Report& report) {
  if (!local.exists || !serverTime) return false;
  if (local.time == *serverTime) {
    report.ok("local time", "the server's: a launcher finds the copy current and starts it");
    return true;
  }
  report.ok("local time", "not the server's: a launcher looks at the release");
  return false;
}

bool judgeNotInUse(const LocalCopy& local, Report& report) {
  if (!local.exists) return true;
  if (platform::canOpenExclusively(platform::pathFromUtf8(local.path))) return true;
  report.fail("local in use", local.path + " is in use (running?): a launcher cannot replace it");
  return false;
}

void judgeNamesHoldFiles(const update::UpdateFacts& facts, Report& report) {
  if (facts.notAFile) {
    report.fail("local names", platform::pathToUtf8(*facts.notAFile) +
                                   " is not a file of a launcher's own (a folder, a link, a file "
                                   "with other links...): a launcher leaves it as it is and "
                                   "updates nothing until the name is free");
  } else if (facts.held) {
    report.fail("local names", platform::pathToUtf8(*facts.held) +
                                   " is held by another process (a launcher updating the copy?): "
                                   "a launcher beside it updates nothing until it is let go");
  }
}

update::InstalledBytes judgeInstalled(const LocalCopy& local, const CheckedSignature& kept,
                                      const TrustedKey& key, Report& report) {
  const platform::Path program = platform::pathFromUtf8(local.path);
  std::vector<update::UpdateNote> notes;
  const update::InstalledBytes installed =
      update::installedBytes(program, update::keptSignaturePath(program), key.key, kept, notes);
  switch (installed) {
    case update::InstalledBytes::KeptRelease:
      report.ok("installed bytes", "the kept release's: the copy has the time they were proven at");
      break;
    case update::InstalledBytes::ProvenByDigest:
      report.ok("installed bytes", "the kept release's: the copy's digest is its own");
      break;
    case update::InstalledBytes::Unknown:  // installedBytes gives no Unknown
    case update::InstalledBytes::Other:
      report.ok("installed bytes",
                "not the kept release's, though the server offers that release: a launcher "
                "downloads it again");
      break;
  }
  return installed;
}

void reportRelease(const update::UpdatePlan& plan, const update::UpdateFacts& facts,
                   Report& report) {
  if (!facts.offered) return;
  const std::int64_t offeredAt = facts.offered->signedAt;
  const std::int64_t keptAt = facts.kept ? facts.kept->signedAt : 0;
  const auto refusedFor = [&](auto reason) {
    return plan.failure && plan.failure->reason == update::FailureReason(reason);
  };
  if (refusedFor(update::UpdateReason::OlderRelease)) {
    report.fail("release order", "signed at " + utcText(offeredAt) + ", the installed release at " +
                                     utcText(keptAt) + ": a launcher refuses an older release");
  } else if (refusedFor(update::UpdateReason::SameTimestamp)) {
    report.fail("release order", "signed at " + utcText(offeredAt) +
                                     ", as the installed release, but another signature: a "
                                     "launcher refuses it; sign the release again, later");
  } else if (refusedFor(update::SignatureError::FutureTimestamp)) {
    report.fail("release order", "signed at " + utcText(offeredAt) + ", more than " +
                                     spanText(update::kClockSlackSeconds) +
                                     " after this computer's clock: the signing computer's clock "
                                     "was ahead; every launcher whose clock is right refuses "
                                     "it, a first install too. Set that clock right and sign the "
                                     "release again");
  } else if (facts.kept) {
    report.ok("release order", "later than the installed release, or the same");
  }
  if (update::decisionOf(plan) == update::UpdateDecision::KeepTime) {
    report.ok("same release",
              "the installed one: a launcher leaves the copy and its time as they are, and "
              "asks again at its next start");
  }
}

bool localMatches(const LocalCopy& local, const CheckedSignature& offered, const TrustedKey& key) {
  try {
    update::verifyFileDigest(key.key, offered.parsed,
                             update::digestFile(platform::pathFromUtf8(local.path)));
    return true;
  } catch (const update::SignatureFailure&) {
    return false;
  }
}

}  // namespace tovu::check
