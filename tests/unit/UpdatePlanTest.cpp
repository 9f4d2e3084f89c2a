// The update's decisions as facts and the step they give, with no server, no file and no
// dialog: the release rule, and the plan that asks for each further fact only when the earlier
// ones leave the decision open.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/UpdatePlan.h"

namespace {

using tovu::platform::FileTime;
using tovu::update::CheckedSignature;
using tovu::update::FailureReason;
using tovu::update::InstalledBytes;
using tovu::update::SignatureError;
using tovu::update::UpdateFacts;
using tovu::update::UpdateReason;
using tovu::update::UpdateStep;

// The release rule alone, as facts and the step they give: this computer's clock right, ahead
// and behind, against the kept and the offered timestamps. No server's header takes part.
TEST(ReleaseStep, SignedBytesAndThisComputersClockDecide) {
  using tovu::update::ReleaseStep;
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kNow = 1800000000;  // this computer's clock, in the rows where it is right
  struct Row {
    const char* name;
    const char* offered;  // signed bytes
    std::int64_t offeredAt;
    const char* kept;  // nullptr: no kept signature holds
    std::int64_t keptAt;
    std::int64_t now;
    bool installedMatches;
    ReleaseStep step;
  };
  const std::vector<Row> rows = {
      {"nothing kept: downloaded", "r2", kNow, nullptr, 0, kNow, true, ReleaseStep::Download},
      {"nothing kept, signed ten years ahead: nothing to guard, downloaded", "r2",
       kNow + 3650 * kDay, nullptr, 0, kNow, true, ReleaseStep::Download},
      {"newer: downloaded", "r2", kNow - kDay, "r1", kNow - 9 * kDay, kNow, true,
       ReleaseStep::Download},
      {"older: refused", "r1", kNow - 9 * kDay, "r2", kNow - kDay, kNow, true,
       ReleaseStep::RefuseOlder},
      {"same timestamp, other bytes: refused", "r2", kNow - kDay, "r1", kNow - kDay, kNow, true,
       ReleaseStep::RefuseSameTimestamp},
      {"the installed release, its bytes: its time stays", "r1", kNow - kDay, "r1", kNow - kDay,
       kNow, true, ReleaseStep::KeepTime},
      {"the installed release, other bytes in place: downloaded again", "r1", kNow - kDay, "r1",
       kNow - kDay, kNow, false, ReleaseStep::Download},
      {"signed ten years ahead of a right clock, under a floor: refused", "r9", kNow + 3650 * kDay,
       "r1", kNow - kDay, kNow, true, ReleaseStep::RefuseFuture},
      {"signed within the day's slack ahead: downloaded", "r2", kNow + kDay, "r1", kNow - kDay,
       kNow, true, ReleaseStep::Download},
      {"signed a second past the slack: refused", "r2", kNow + kDay + 1, "r1", kNow - kDay, kNow,
       true, ReleaseStep::RefuseFuture},
      {"a mis-dated kept release ten years ahead is no floor: the maker's next one is taken", "r2",
       kNow, "r9", kNow + 3650 * kDay, kNow, true, ReleaseStep::Download},
      {"a mis-dated kept release served again is still the installed one", "r9", kNow + 3650 * kDay,
       "r9", kNow + 3650 * kDay, kNow, true, ReleaseStep::KeepTime},
      {"this clock two days ahead: a right release is taken", "r2", kNow, "r1", kNow - 9 * kDay,
       kNow + 2 * kDay, true, ReleaseStep::Download},
      {"this clock two days ahead: an older one is still refused", "r0", kNow - 20 * kDay, "r1",
       kNow - 9 * kDay, kNow + 2 * kDay, true, ReleaseStep::RefuseOlder},
      {"this clock two days behind, release signed now: refused until the clock catches up", "r2",
       kNow, "r1", kNow - 9 * kDay, kNow - 2 * kDay, true, ReleaseStep::RefuseFuture},
      {"this clock two days behind, release signed three days ago: taken", "r2", kNow - 3 * kDay,
       "r1", kNow - 9 * kDay, kNow - 2 * kDay, true, ReleaseStep::Download},
      {"this clock years behind the kept release: no floor, the next release is taken", "r2", kNow,
       "r1", kNow - kDay, kNow - 3650 * kDay, true, ReleaseStep::Download},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::SignedRelease offered{row.offered, row.offeredAt};
    const tovu::update::SignedRelease kept{row.kept ? row.kept : "", row.keptAt};
    const InstalledBytes installed =
        row.installedMatches ? InstalledBytes::ProvenByDigest : InstalledBytes::Other;
    EXPECT_EQ(tovu::update::releaseStep(offered, row.kept ? &kept : nullptr, row.now, installed),
              row.step);
    // The installed bytes are asked for only for the installed release's own signature.
    const bool asks = row.kept && std::string(row.kept) == row.offered;
    EXPECT_EQ(tovu::update::releaseStep(offered, row.kept ? &kept : nullptr, row.now,
                                        InstalledBytes::Unknown) == ReleaseStep::ProveInstalled,
              asks);
  }
}

constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kDay = 86400;

// A checked signature whose signed bytes are `id`'s, signed at `signedAt`.
CheckedSignature release(char id, std::int64_t signedAt) {
  CheckedSignature signature;
  signature.parsed.trustedComment = std::string("timestamp:") + id;
  signature.signedAt = signedAt;
  return signature;
}

// Facts as they stand when the plan has asked for all of them.
UpdateFacts known(std::optional<CheckedSignature> offered, std::optional<CheckedSignature> kept) {
  UpdateFacts facts;
  facts.announced = FileTime::fromValue(2000);
  facts.programExists = true;
  facts.programTime = FileTime::fromValue(1000);
  facts.folderSeen = true;
  facts.offered = std::move(offered);
  facts.kept = std::move(kept);
  facts.now = kNow;
  return facts;
}

template <typename Change>
UpdateFacts with(UpdateFacts facts, Change change) {
  change(facts);
  return facts;
}

TEST(UpdatePlan, EachFactIsAskedForOnlyWhenTheDecisionNeedsIt) {
  struct Row {
    const char* name;
    UpdateFacts facts;
    UpdateStep step;
    std::optional<FailureReason> reason;
  };
  const UpdateFacts unasked =
      with(known(std::nullopt, std::nullopt), [](UpdateFacts& f) { f.folderSeen = false; });
  const UpdateFacts sameRelease = known(release('a', kNow - kDay), release('a', kNow - kDay));
  const std::vector<Row> rows = {
      {"the HEAD gave no time", with(unasked, [](UpdateFacts& f) { f.announced.reset(); }),
       UpdateStep::GiveUp, UpdateReason::NoServerTime},
      {"the program has the server's time: nothing more is asked",
       with(unasked, [](UpdateFacts& f) { f.programTime = *f.announced; }),
       UpdateStep::StartCurrent, std::nullopt},
      {"another time: the folder is looked at first", unasked, UpdateStep::LookAtFolder,
       std::nullopt},
      {"no program: the folder is looked at all the same",
       with(unasked, [](UpdateFacts& f) { f.programExists = false; }), UpdateStep::LookAtFolder,
       std::nullopt},
      {"the program runs",
       with(unasked,
            [](UpdateFacts& f) {
              f.folderSeen = true;
              f.programInUse = true;
            }),
       UpdateStep::GiveUp, UpdateReason::InUse},
      {"a name holds no file",
       with(unasked,
            [](UpdateFacts& f) {
              f.folderSeen = true;
              f.notAFile = tovu::platform::pathFromUtf8("tovu.exe.minisig");
            }),
       UpdateStep::GiveUp, UpdateReason::NotAFile},
      {"another launcher holds the download's file",
       with(unasked,
            [](UpdateFacts& f) {
              f.folderSeen = true;
              f.held = tovu::platform::pathFromUtf8("downtemp.tmp");
            }),
       UpdateStep::GiveUp, UpdateReason::Busy},
      {"the folder is fine: the release is fetched",
       with(unasked, [](UpdateFacts& f) { f.folderSeen = true; }), UpdateStep::FetchRelease,
       std::nullopt},
      {"nothing kept: downloaded", known(release('b', kNow), std::nullopt), UpdateStep::Download,
       std::nullopt},
      {"a newer release: downloaded", known(release('b', kNow), release('a', kNow - kDay)),
       UpdateStep::Download, std::nullopt},
      {"an older release: refused", known(release('a', kNow - kDay), release('b', kNow)),
       UpdateStep::GiveUp, UpdateReason::OlderRelease},
      {"another with the same timestamp: refused", known(release('b', kNow), release('a', kNow)),
       UpdateStep::GiveUp, UpdateReason::SameTimestamp},
      {"signed two days ahead under a floor: refused",
       known(release('b', kNow + 2 * kDay), release('a', kNow)), UpdateStep::GiveUp,
       SignatureError::FutureTimestamp},
      {"a kept signature without its program is no floor",
       with(known(release('a', kNow - kDay), release('b', kNow)),
            [](UpdateFacts& f) { f.programExists = false; }),
       UpdateStep::Download, std::nullopt},
      {"the installed release: its bytes are asked for", sameRelease, UpdateStep::ProveInstalled,
       std::nullopt},
      {"its bytes: the server is asked once more past any cache",
       with(sameRelease, [](UpdateFacts& f) { f.installed = InstalledBytes::KeptRelease; }),
       UpdateStep::Recheck, std::nullopt},
      {"asked again and still the installed release: its time stays",
       with(sameRelease,
            [](UpdateFacts& f) {
              f.installed = InstalledBytes::ProvenByDigest;
              f.rechecked = true;
            }),
       UpdateStep::KeepTime, std::nullopt},
      {"asked again, a newer release came: downloaded",
       with(sameRelease,
            [](UpdateFacts& f) {
              f.installed = InstalledBytes::KeptRelease;
              f.rechecked = true;
              f.offered = release('c', kNow);
            }),
       UpdateStep::Download, std::nullopt},
      {"the installed release over other bytes: downloaded again",
       with(sameRelease, [](UpdateFacts& f) { f.installed = InstalledBytes::Other; }),
       UpdateStep::Download, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::UpdatePlan plan = tovu::update::planUpdate(row.facts);
    EXPECT_EQ(plan.step, row.step);
    ASSERT_EQ(plan.failure.has_value(), row.reason.has_value());
    if (row.reason) {
      EXPECT_EQ(plan.failure->reason, *row.reason) << plan.failure->line();
    }
  }
}

}  // namespace
