#include "tools/check/LocalChecks.h"

#include "launcher/Launcher.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "tools/check/Text.h"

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

ReleaseStep judgeAgainstKept(const LocalCopy& local, const JudgedSignature& offered,
                             const TrustedKey& key, Report& report) {
  const std::optional<JudgedSignature> kept = keptSignature(local.path, key, report);
  const std::string keptIdentity = kept ? update::signatureIdentity(kept->parsed) : "";
  const update::SignedRelease installed{keptIdentity, kept ? kept->signedAt : 0};
  bool sameRelease = false;  // the launcher asks for the bytes only of its own release
  const ReleaseStep step =
      update::releaseStep({update::signatureIdentity(offered.parsed), offered.signedAt},
                          kept ? &installed : nullptr, update::nowSeconds(), [&] {
                            sameRelease = true;
                            return localMatches(local, offered, key);
                          });
  if (step == ReleaseStep::RefuseOlder) {
    report.fail("release order", "signed at " + utcText(offered.signedAt) +
                                     ", the installed release at " + utcText(kept->signedAt) +
                                     ": a launcher refuses an older release");
    return step;
  }
  if (step == ReleaseStep::RefuseSameTimestamp) {
    report.fail("release order", "signed at " + utcText(offered.signedAt) +
                                     ", as the installed release, but another signature: a "
                                     "launcher refuses it; sign the release again, later");
    return step;
  }
  if (step == ReleaseStep::RefuseFuture) {
    report.fail("release order", "signed at " + utcText(offered.signedAt) + ", more than " +
                                     spanText(update::kClockSlackSeconds) +
                                     " after this computer's clock: a launcher with a kept "
                                     "release refuses it; sign the release again with a right "
                                     "clock");
    return step;
  }
  if (kept) report.ok("release order", "later than the installed release, or the same");
  if (step == ReleaseStep::KeepTime) {
    report.ok("same release",
              "the installed one: a launcher leaves the copy and its time as they are, and "
              "asks again at its next start");
  } else if (sameRelease) {
    report.ok("same release",
              "the installed one, but the copy is not its bytes: a launcher "
              "downloads it again");
  }
  return step;
}

bool localMatches(const LocalCopy& local, const JudgedSignature& offered, const TrustedKey& key) {
  try {
    update::verifyFileDigest(key.key, offered.parsed,
                             update::digestFile(platform::pathFromUtf8(local.path)));
    return true;
  } catch (const update::SignatureFailure&) {
    return false;
  }
}

}  // namespace tovu::check
