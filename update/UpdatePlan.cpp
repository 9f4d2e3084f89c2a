#include "update/UpdatePlan.h"

#include <chrono>
#include <cstdio>

#include "platform/Path.h"
#include "update/Limits.h"

namespace tovu::update {
namespace {

UpdatePlan next(UpdateStep step) { return {step, std::nullopt}; }

UpdatePlan giveUp(FailureReason reason, std::string detail,
                  std::optional<platform::Path> where = std::nullopt) {
  return {UpdateStep::GiveUp, Failure{reason, std::move(detail), std::move(where)}};
}

// "1800000000 = 2027-01-15 08:00:00 UTC": a diagnostics line's time, the value as it was compared
// and as a person reads it.
std::string instantText(std::int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{unixSeconds}};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  char text[64];
  std::snprintf(text, sizeof text, "%lld = %04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<long long>(unixSeconds), static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// `kept`: null when no kept signature holds (only a release from the future is refused then).
UpdatePlan refusal(ReleaseStep step, const CheckedSignature& offered, const CheckedSignature* kept,
                   std::int64_t now) {
  const std::string signedAt = "signed at " + instantText(offered.signedAt);
  switch (step) {
    case ReleaseStep::RefuseOlder:
      return giveUp(UpdateReason::OlderRelease,
                    signedAt + ", the installed release at " + instantText(kept->signedAt));
    case ReleaseStep::RefuseSameTimestamp:
      return giveUp(UpdateReason::SameTimestamp,
                    signedAt +
                        " as the installed release, but another signature: a new release must "
                        "be signed later");
    default:
      return giveUp(SignatureError::FutureTimestamp,
                    signedAt + ", more than a day after this computer's clock, " +
                        instantText(now) + ": this clock is behind, or the signer's ran ahead");
  }
}

}  // namespace

bool isQuestion(UpdateStep step) {
  switch (step) {
    case UpdateStep::LookAtFolder:
    case UpdateStep::FetchRelease:
    case UpdateStep::ProveInstalled:
    case UpdateStep::Recheck:
      return true;
    default:
      return false;
  }
}

std::string signatureIdentity(const MinisignSignature& signature) {
  std::string identity(signature.algorithm.begin(), signature.algorithm.end());
  identity.append(signature.keyId.begin(), signature.keyId.end());
  identity.append(signature.signature.begin(), signature.signature.end());
  identity += signature.trustedComment;
  identity.append(signature.globalSignature.begin(), signature.globalSignature.end());
  return identity;
}

bool signedInTheFuture(std::int64_t signedAt, std::int64_t now) {
  return signedAt > now && signedAt - now > kClockSlackSeconds;
}

ReleaseStep releaseStep(const SignedRelease& offered, const SignedRelease* kept, std::int64_t now,
                        InstalledBytes installed) {
  if (kept && offered.signedBytes == kept->signedBytes) {
    switch (installed) {
      case InstalledBytes::Unknown:
        return ReleaseStep::ProveInstalled;
      case InstalledBytes::Other:
        return ReleaseStep::Download;
      default:
        return ReleaseStep::KeepTime;
    }
  }
  if (kept && offered.signedAt < kept->signedAt) return ReleaseStep::RefuseOlder;
  if (kept && offered.signedAt == kept->signedAt) return ReleaseStep::RefuseSameTimestamp;
  if (signedInTheFuture(offered.signedAt, now)) return ReleaseStep::RefuseFuture;
  return ReleaseStep::Download;
}

UpdatePlan planUpdate(const UpdateFacts& facts) {
  if (!facts.announced) return giveUp(UpdateReason::NoServerTime, "the HEAD gave no time");
  if (facts.programExists && facts.programTime == *facts.announced) {
    return next(UpdateStep::StartCurrent);
  }
  if (!facts.folderSeen) return next(UpdateStep::LookAtFolder);
  // The old program stays where it is until the new one is proven; a running one could not be
  // replaced then.
  if (facts.programInUse) return giveUp(UpdateReason::InUse, "the program is in use");
  if (facts.notAFile) {
    return giveUp(UpdateReason::NotAFile,
                  platform::pathToUtf8(*facts.notAFile) + " is not a file, left as it is",
                  facts.notAFile);
  }
  if (facts.held) {
    return giveUp(UpdateReason::Busy, "another process holds " + platform::pathToUtf8(*facts.held) +
                                          ": another launcher is updating the program");
  }
  // Everything about the release that can be checked comes before its first byte.
  if (!facts.offered) return next(UpdateStep::FetchRelease);
  // The kept signature is the floor whether or not its program is there (deleted, or taken by a
  // virus scanner); without the program no bytes are the kept release's.
  const CheckedSignature* kept = facts.kept ? &*facts.kept : nullptr;
  const std::string offeredBytes = signatureIdentity(facts.offered->parsed);
  const std::string keptBytes = kept ? signatureIdentity(kept->parsed) : std::string();
  const SignedRelease installed{keptBytes, kept ? kept->signedAt : 0};
  const ReleaseStep step =
      releaseStep({offeredBytes, facts.offered->signedAt}, kept ? &installed : nullptr, facts.now,
                  facts.programExists ? facts.installed : InstalledBytes::Other);
  switch (step) {
    case ReleaseStep::ProveInstalled:
      return next(UpdateStep::ProveInstalled);
    case ReleaseStep::KeepTime:
      // The answer may be a cache's from before the program's signature came, or the server's
      // before it: the server itself is asked once more before the time is kept.
      return next(facts.rechecked ? UpdateStep::KeepTime : UpdateStep::Recheck);
    case ReleaseStep::Download:
      return next(UpdateStep::Download);
    default:
      return refusal(step, *facts.offered, kept, facts.now);
  }
}

}  // namespace tovu::update
