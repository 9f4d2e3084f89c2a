#include "update/UpdatePlan.h"

#include "platform/Path.h"
#include "update/Limits.h"

namespace tovu::update {
namespace {

UpdatePlan next(UpdateStep step) { return {step, std::nullopt}; }

UpdatePlan giveUp(FailureReason reason, std::string detail,
                  std::optional<platform::Path> where = std::nullopt) {
  return {UpdateStep::GiveUp, Failure{reason, std::move(detail), std::move(where)}};
}

UpdatePlan refusal(ReleaseStep step, const CheckedSignature& offered, const CheckedSignature& kept,
                   std::int64_t now) {
  const std::string signedAt = "signed at " + std::to_string(offered.signedAt);
  switch (step) {
    case ReleaseStep::RefuseOlder:
      return giveUp(UpdateReason::OlderRelease,
                    signedAt + ", the installed release at " + std::to_string(kept.signedAt));
    case ReleaseStep::RefuseSameTimestamp:
      return giveUp(UpdateReason::SameTimestamp,
                    signedAt +
                        " as the installed release, but another signature: a new release must "
                        "be signed later");
    default:
      return giveUp(SignatureError::FutureTimestamp,
                    signedAt + ", more than a day after this computer's clock, " +
                        std::to_string(now) +
                        ": the signing computer's clock ran ahead, or this one's is behind; such "
                        "a release is not taken, lest no later one could follow it");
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
  if (!kept || signedInTheFuture(kept->signedAt, now)) return ReleaseStep::Download;
  if (signedInTheFuture(offered.signedAt, now)) return ReleaseStep::RefuseFuture;
  if (offered.signedAt < kept->signedAt) return ReleaseStep::RefuseOlder;
  if (offered.signedAt == kept->signedAt) return ReleaseStep::RefuseSameTimestamp;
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
  // A kept signature speaks for the program beside it only.
  const CheckedSignature* kept = facts.programExists && facts.kept ? &*facts.kept : nullptr;
  const std::string offeredBytes = signatureIdentity(facts.offered->parsed);
  const std::string keptBytes = kept ? signatureIdentity(kept->parsed) : std::string();
  const SignedRelease installed{keptBytes, kept ? kept->signedAt : 0};
  const ReleaseStep step = releaseStep({offeredBytes, facts.offered->signedAt},
                                       kept ? &installed : nullptr, facts.now, facts.installed);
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
      return refusal(step, *facts.offered, *kept, facts.now);
  }
}

}  // namespace tovu::update
