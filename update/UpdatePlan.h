#pragma once
// The update's decisions as a pure function of what is known: the facts of the program, the
// server and the release go in, the next step and its reason come out. No I/O and no clock of
// its own: UpdateFile gathers the facts a step asks for, and the maker's check gathers the same
// ones and asks the same plan.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "update/Signature.h"
#include "update/UpdateResult.h"
#include "update/UpdateSteps.h"

namespace tovu::update {

// Whether the installed program's bytes are the kept signature's release.
enum class InstalledBytes {
  Unknown,         // not asked yet
  KeptRelease,     // yes: the program still has the time its bytes were proven at
  ProvenByDigest,  // yes, hashed now: the kept signature is to carry the program's time
  Other,           // no
};

// What an update knows when it decides, gathered a part at a time as the plan asks for it.
struct UpdateFacts {
  std::optional<platform::FileTime> announced;  // the HEAD's time; none: it gave none
  // Why the HEAD's request failed, when it did (its reason is the update's); none with a time,
  // and for a HEAD that answered without a usable time (NoServerTime).
  std::optional<Failure> headFailure;
  bool programExists = false;
  platform::FileTime programTime;  // its last-write time, when it exists
  // LookAtFolder:
  bool folderSeen = false;
  bool programInUse = false;
  std::optional<platform::Path> notAFile;  // the first of the launcher's names that holds no file
  std::optional<platform::Path> held;      // a temporary another process holds (a launcher at work)
  // FetchRelease (and Recheck, which replaces `offered`):
  std::optional<CheckedSignature> offered;
  std::optional<CheckedSignature> kept;  // the kept signature, when one holds, program or not
  std::int64_t now = 0;                  // this computer's clock when it was fetched, Unix s
  bool rechecked = false;
  // ProveInstalled (never asked without the program: its bytes are then no release's):
  InstalledBytes installed = InstalledBytes::Unknown;
};

// The plan's next step: a question, or the decision that ends the update.
struct UpdatePlan {
  UpdateStep step = UpdateDecision::GiveUp;
  std::optional<Failure> failure;  // with GiveUp
};

UpdatePlan planUpdate(const UpdateFacts& facts);

// Gathers into the facts what `question` asks for; a failure met on the way (the maker's check
// stops where a launcher's request would fail) ends the update with it.
using Answer = std::function<std::optional<Failure>(UpdateQuestion question)>;

// The plan over `facts`, asked again after each answer until it decides: the returned plan holds
// a decision. Each question is answered once, so the plan is asked at most once per question
// and once more; one that asks a question again, which would never end, is a fault of the plan,
// and ends the update as GiveUp(Unexpected) naming the question.
UpdatePlan planByAsking(UpdateFacts& facts, const Answer& answer);

// The decision `plan` holds (planByAsking's plans always hold one).
UpdateDecision decisionOf(const UpdatePlan& plan);

// The release rule: what an update does with an offered release whose signature holds, against
// the installed one (its kept signature, when one holds) and this computer's clock `now` (Unix
// seconds). No header of the server's takes part: only signed bytes and this computer's clock,
// and no clock decides a downgrade.
//   - The same signature as the kept one is the installed release: when the installed bytes are
//     its own (`installed`; SameUnproven while unknown) nothing is downloaded and the program's
//     time stays (SameInstalled), else it is downloaded again (Take).
//   - The kept timestamp is always a floor, whatever `now` says (a clock gone back keeps it): an
//     older release is refused (a replay), another one with the same timestamp too.
//   - Any other release signed more than kClockSlackSeconds after `now` is never installed, a
//     first install included (RefuseFuture): taken, it would become a floor from the future,
//     which refuses the maker's later releases. So no kept timestamp lies more than the slack
//     ahead of the clock that kept it. The rest is downloaded (Take).
enum class ReleaseVerdict {
  RefuseOlder,          // signed before the installed release: a replay
  RefuseSameTimestamp,  // another signature with the installed release's timestamp
  RefuseFuture,         // signed more than kClockSlackSeconds after `now`
  SameUnproven,         // the installed release; whether the program's bytes are its own is asked
  SameInstalled,        // the installed release, and the program's bytes are its own
  Take,                 // to be downloaded
};
struct SignedRelease {
  std::string_view signedBytes;  // signatureIdentity: what the maker's key signed
  std::int64_t signedAt = 0;
};
// Whether `signedAt` lies more than kClockSlackSeconds after `now`.
bool signedInTheFuture(std::int64_t signedAt, std::int64_t now);
// `kept`: null when no kept signature holds.
ReleaseVerdict releaseVerdict(const SignedRelease& offered, const SignedRelease* kept,
                              std::int64_t now, InstalledBytes installed);

// The signed lines of a signature (signature, trusted comment, global signature): two files
// that agree here are the same signature whatever their untrusted comments say.
std::string signatureIdentity(const MinisignSignature& signature);

}  // namespace tovu::update
