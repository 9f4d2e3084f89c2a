#include "update/UpdatePlan.h"

#include <algorithm>
#include <vector>

#include "platform/Path.h"
#include "platform/WallClock.h"
#include "update/Limits.h"

namespace tovu::update {
namespace {

UpdatePlan next(UpdateStep step) { return {step, std::nullopt}; }

UpdatePlan giveUp(FailureReason reason, std::string detail,
                  std::optional<platform::Path> where = std::nullopt) {
  return {UpdateDecision::GiveUp, Failure{reason, std::move(detail), std::move(where)}};
}

// "1800000000 = 2027-01-15 08:00:00 UTC": a diagnostics line's time, the value as it was compared
// and as a person reads it.
std::string instantText(std::int64_t unixSeconds) {
  return std::to_string(unixSeconds) + " = " + platform::utcText(unixSeconds);
}

}  // namespace

UpdatePlan planByAsking(UpdateFacts& facts, const Answer& answer) {
  std::vector<UpdateQuestion> asked;
  for (;;) {
    UpdatePlan plan = planUpdate(facts);
    const UpdateQuestion* question = std::get_if<UpdateQuestion>(&plan.step);
    if (!question) return plan;
    if (std::find(asked.begin(), asked.end(), *question) != asked.end()) {
      return giveUp(UpdateReason::Unexpected,
                    "the plan asked " + std::string(to_string(*question)) +
                        " again after its answer: a fault of the plan, which would ask for ever");
    }
    asked.push_back(*question);
    if (std::optional<Failure> failure = answer(*question)) {
      return {UpdateDecision::GiveUp, std::move(*failure)};
    }
  }
}

UpdateDecision decisionOf(const UpdatePlan& plan) {
  const UpdateDecision* decision = std::get_if<UpdateDecision>(&plan.step);
  return decision ? *decision : UpdateDecision::GiveUp;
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

ReleaseVerdict releaseVerdict(const SignedRelease& offered, const SignedRelease* kept,
                              std::int64_t now, InstalledBytes installed) {
  if (kept && offered.signedBytes == kept->signedBytes) {
    switch (installed) {
      case InstalledBytes::Unknown:
        return ReleaseVerdict::SameUnproven;
      case InstalledBytes::KeptRelease:
      case InstalledBytes::ProvenByDigest:
        return ReleaseVerdict::SameInstalled;
      case InstalledBytes::Other:
        return ReleaseVerdict::Take;
    }
    return ReleaseVerdict::Take;  // no other value: the program's bytes are no release's
  }
  if (kept && offered.signedAt < kept->signedAt) return ReleaseVerdict::RefuseOlder;
  if (kept && offered.signedAt == kept->signedAt) return ReleaseVerdict::RefuseSameTimestamp;
  if (signedInTheFuture(offered.signedAt, now)) return ReleaseVerdict::RefuseFuture;
  return ReleaseVerdict::Take;
}

UpdatePlan planUpdate(const UpdateFacts& facts) {
  if (!facts.announced) {
    if (facts.headFailure) return {UpdateDecision::GiveUp, *facts.headFailure};
    return giveUp(UpdateReason::NoServerTime, "the HEAD gave no time");
  }
  if (facts.programExists && facts.programTime == *facts.announced) {
    return next(UpdateDecision::StartCurrent);
  }
  if (!facts.folderSeen) return next(UpdateQuestion::LookAtFolder);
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
  if (!facts.offered) return next(UpdateQuestion::FetchRelease);
  // The kept signature is the floor whether or not its program is there (deleted, or taken by a
  // virus scanner); without the program no bytes are the kept release's.
  const CheckedSignature* kept = facts.kept ? &*facts.kept : nullptr;
  const std::string offeredBytes = signatureIdentity(facts.offered->parsed);
  const std::string keptBytes = kept ? signatureIdentity(kept->parsed) : std::string();
  const SignedRelease installed{keptBytes, kept ? kept->signedAt : 0};
  const ReleaseVerdict verdict =
      releaseVerdict({offeredBytes, facts.offered->signedAt}, kept ? &installed : nullptr,
                     facts.now, facts.programExists ? facts.installed : InstalledBytes::Other);
  const std::string signedAt = "signed at " + instantText(facts.offered->signedAt);
  switch (verdict) {
    case ReleaseVerdict::SameUnproven:
      return next(UpdateQuestion::ProveInstalled);
    case ReleaseVerdict::SameInstalled:
      // The answer may be a cache's from before the program's signature came, or the server's
      // before it: the server itself is asked once more before the time is kept.
      if (!facts.rechecked) return next(UpdateQuestion::Recheck);
      return next(UpdateDecision::KeepTime);
    case ReleaseVerdict::Take:
      return next(UpdateDecision::Download);
    case ReleaseVerdict::RefuseOlder:
      return giveUp(UpdateReason::OlderRelease,
                    signedAt + ", the installed release at " + instantText(kept->signedAt));
    case ReleaseVerdict::RefuseSameTimestamp:
      return giveUp(UpdateReason::SameTimestamp,
                    signedAt +
                        " as the installed release, but another signature: a new release must "
                        "be signed later");
    case ReleaseVerdict::RefuseFuture:
      return giveUp(SignatureError::FutureTimestamp,
                    signedAt + ", more than a day after this computer's clock, " +
                        instantText(facts.now) +
                        ": this clock is behind, or the signer's ran ahead");
  }
  return giveUp(UpdateReason::Unexpected, "the release rule gave no verdict");
}

}  // namespace tovu::update
