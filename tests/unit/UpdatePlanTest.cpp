// The update's decisions as facts and the step they give, with no server, no file and no
// dialog: the release rule, and the plan that asks for each further fact only when the earlier
// ones leave the decision open.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
using tovu::update::UpdateDecision;
using tovu::update::UpdateFacts;
using tovu::update::UpdateQuestion;
using tovu::update::UpdateReason;
using tovu::update::UpdateStep;

// The release rule alone, as facts and the step they give: this computer's clock right, behind
// (a day and a half, three years) and ahead, at the slack's edges, against the kept and the
// offered timestamps. No server's header takes part, and no row installs an older release than
// the kept one, nor one signed more than the slack after the clock.
TEST(ReleaseVerdict, SignedBytesAndThisComputersClockDecide) {
  using tovu::update::ReleaseVerdict;
  // Times here are whole seconds, so one day is 86400. The slack the rows probe is one such day:
  // an offer at kNow + kDay is taken and one at kNow + kDay + 1 is refused.
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kNow = 1800000000;  // this computer's clock, in the rows where it is right
  // The maker's releases: r1 a month old, r2 an hour old (the installed one in most rows), r3
  // signed now, r9 on a signing clock ten years ahead.
  constexpr std::int64_t kR1 = kNow - 30 * kDay;
  // r2 sits only an hour back on purpose: it is in the past for the right clock, but 35 hours
  // ahead of a clock that is 36 hours behind, which is more than the slack.
  constexpr std::int64_t kR2 = kNow - 3600;
  constexpr std::int64_t kR3 = kNow;
  // Far enough out to be past the slack for every clock in the table, the one running two days
  // ahead included.
  constexpr std::int64_t kR9 = kNow + 3650 * kDay;
  // With the slack added, this clock accepts a new release up to kNow - 12 hours. r1, thirty days
  // old, is inside that limit; r2, one hour old, and r3 are outside it, so the same clock error
  // lets one release in and holds the others back.
  constexpr std::int64_t kBehind36h = kNow - 36 * 3600;
  // 1095 days back, so even r1, thirty days old, lies 1065 days ahead of this clock. The rows that
  // use it show that the comparison with the kept release does not depend on the clock.
  constexpr std::int64_t kBehind3y = kNow - 3 * 365 * kDay;
  // The limit moves with the clock: two days ahead plus one day of slack accepts an offer at
  // exactly kNow + 3 * kDay.
  constexpr std::int64_t kAhead2d = kNow + 2 * kDay;
  struct Row {
    const char* name;
    // Two releases are the same one only if these strings are equal. "r2" and "r2b" share a
    // timestamp in some rows and must still be told apart.
    const char* offered;  // signed bytes
    std::int64_t offeredAt;
    const char* kept;  // nullptr: no kept signature holds
    // Holds a placeholder 0 when nothing is kept, and is not compared in that case.
    std::int64_t keptAt;
    std::int64_t now;
    bool installedMatches;  // false: other bytes in place, or the program gone
    ReleaseVerdict step;
  };
  // The rows also fix which rule wins when several apply. Equal bytes come first: r9 over r9 is
  // SameInstalled although it is ten years ahead. Then the floor: three years behind, r1 under r2
  // is RefuseOlder and r2b is RefuseSameTimestamp, although both lie ahead of that clock. Only an
  // offer that passes the floor, or has none, is measured against the clock. Reordering these
  // checks changes the refusal that several rows expect.
  const std::vector<Row> rows = {
      // This computer's clock right.
      {"nothing kept: downloaded", "r2", kR2, nullptr, 0, kNow, true, ReleaseVerdict::Take},
      {"nothing kept, signed ten years ahead: never installed, a first install included", "r9", kR9,
       nullptr, 0, kNow, true, ReleaseVerdict::RefuseFuture},
      {"nothing kept, signed the whole slack ahead: downloaded", "r4", kNow + kDay, nullptr, 0,
       kNow, true, ReleaseVerdict::Take},
      {"nothing kept, a second past the slack: refused", "r4", kNow + kDay + 1, nullptr, 0, kNow,
       true, ReleaseVerdict::RefuseFuture},
      {"newer: downloaded", "r3", kR3, "r2", kR2, kNow, true, ReleaseVerdict::Take},
      {"older: refused", "r1", kR1, "r2", kR2, kNow, true, ReleaseVerdict::RefuseOlder},
      {"a second older: refused", "r1", kR2 - 1, "r2", kR2, kNow, true,
       ReleaseVerdict::RefuseOlder},
      {"same timestamp, other bytes: refused", "r2b", kR2, "r2", kR2, kNow, true,
       ReleaseVerdict::RefuseSameTimestamp},
      {"the installed release, its bytes: its time stays", "r2", kR2, "r2", kR2, kNow, true,
       ReleaseVerdict::SameInstalled},
      {"the installed release, other bytes in place or none: downloaded again", "r2", kR2, "r2",
       kR2, kNow, false, ReleaseVerdict::Take},
      {"older, other bytes in place or none: still refused", "r1", kR1, "r2", kR2, kNow, false,
       ReleaseVerdict::RefuseOlder},
      {"signed ten years ahead, under a floor: refused", "r9", kR9, "r2", kR2, kNow, true,
       ReleaseVerdict::RefuseFuture},
      {"signed the whole slack ahead: downloaded", "r4", kNow + kDay, "r2", kR2, kNow, true,
       ReleaseVerdict::Take},
      {"signed a second past the slack: refused", "r4", kNow + kDay + 1, "r2", kR2, kNow, true,
       ReleaseVerdict::RefuseFuture},
      // This computer's clock a day and a half behind, r2 signed an hour before the right time.
      {"36 hours behind, a stale edge offers r1: refused, the floor holds", "r1", kR1, "r2", kR2,
       kBehind36h, true, ReleaseVerdict::RefuseOlder},
      {"36 hours behind, r2 served again: its time stays", "r2", kR2, "r2", kR2, kBehind36h, true,
       ReleaseVerdict::SameInstalled},
      {"36 hours behind, r3: refused until the clock is right", "r3", kR3, "r2", kR2, kBehind36h,
       true, ReleaseVerdict::RefuseFuture},
      {"36 hours behind, nothing kept, r2: the first install waits too", "r2", kR2, nullptr, 0,
       kBehind36h, true, ReleaseVerdict::RefuseFuture},
      {"36 hours behind, nothing kept, r1: installed", "r1", kR1, nullptr, 0, kBehind36h, true,
       ReleaseVerdict::Take},
      {"36 hours behind, program gone, r1: refused", "r1", kR1, "r2", kR2, kBehind36h, false,
       ReleaseVerdict::RefuseOlder},
      // Three years behind (a dead clock battery): every kept and offered release lies ahead.
      {"three years behind, a stale edge offers r1: refused, the floor holds", "r1", kR1, "r2", kR2,
       kBehind3y, true, ReleaseVerdict::RefuseOlder},
      {"three years behind, r2 served again: its time stays", "r2", kR2, "r2", kR2, kBehind3y, true,
       ReleaseVerdict::SameInstalled},
      {"three years behind, r3: refused until the clock is right", "r3", kR3, "r2", kR2, kBehind3y,
       true, ReleaseVerdict::RefuseFuture},
      {"three years behind, another with r2's timestamp: refused", "r2b", kR2, "r2", kR2, kBehind3y,
       true, ReleaseVerdict::RefuseSameTimestamp},
      {"three years behind, nothing kept: the first install waits", "r1", kR1, nullptr, 0,
       kBehind3y, true, ReleaseVerdict::RefuseFuture},
      {"three years behind, program gone, r1: refused", "r1", kR1, "r2", kR2, kBehind3y, false,
       ReleaseVerdict::RefuseOlder},
      // A kept timestamp at and past the slack ahead of this clock is a floor all the same.
      {"kept the whole slack ahead: a floor", "r1", kR1, "r2", kNow + kDay, kNow, true,
       ReleaseVerdict::RefuseOlder},
      {"kept a second past the slack ahead: a floor", "r1", kR1, "r2", kNow + kDay + 1, kNow, true,
       ReleaseVerdict::RefuseOlder},
      {"a mis-dated kept release (left by an earlier launcher) is a floor too", "r3", kR3, "r9",
       kR9, kNow, true, ReleaseVerdict::RefuseOlder},
      {"a mis-dated kept release served again is still the installed one", "r9", kR9, "r9", kR9,
       kNow, true, ReleaseVerdict::SameInstalled},
      // This computer's clock two days ahead.
      {"two days ahead: a right release is taken", "r3", kR3, "r2", kR2, kAhead2d, true,
       ReleaseVerdict::Take},
      {"two days ahead: an older one is still refused", "r1", kR1, "r2", kR2, kAhead2d, true,
       ReleaseVerdict::RefuseOlder},
      {"two days ahead: one signed three days ahead is within its slack", "r4", kNow + 3 * kDay,
       "r2", kR2, kAhead2d, true, ReleaseVerdict::Take},
      {"two days ahead: one signed ten years ahead is refused", "r9", kR9, nullptr, 0, kAhead2d,
       true, ReleaseVerdict::RefuseFuture},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::SignedRelease offered{row.offered, row.offeredAt};
    // Built for every row, but its address is passed on only when the row has a kept release. A
    // null pointer, not empty fields, is how releaseVerdict learns that nothing is kept.
    const tovu::update::SignedRelease kept{row.kept ? row.kept : "", row.keptAt};
    const InstalledBytes installed =
        row.installedMatches ? InstalledBytes::ProvenByDigest : InstalledBytes::Other;
    // The verdict is a function of these four arguments alone, which is why a wrong clock can be
    // tested by passing another number for now.
    const ReleaseVerdict step =
        tovu::update::releaseVerdict(offered, row.kept ? &kept : nullptr, row.now, installed);
    EXPECT_EQ(step, row.step);
    // The installed bytes are asked for only for the installed release's own signature.
    const bool same = row.kept && std::string(row.kept) == row.offered;
    // Comparing two booleans checks both directions. With the installed bytes unknown, r2 over r2
    // must give SameUnproven, while r2b over r2, or any offer with nothing kept, must give some
    // other verdict. The answer may not depend on the clock either, since rows with clocks behind
    // and ahead pass through here too.
    EXPECT_EQ(tovu::update::releaseVerdict(offered, row.kept ? &kept : nullptr, row.now,
                                           InstalledBytes::Unknown) == ReleaseVerdict::SameUnproven,
              same);
    // What is downloaded is the kept release again, or one that is newer than it and not
    // ahead of the clock by more than the slack.
    if (step == ReleaseVerdict::Take && !same) {
      // A second check on the table itself: a row that wrongly expected Take for an offer past the
      // slack would fail here even if releaseVerdict agreed with it. The kept release taken again
      // is left out above, because its timestamp equals the kept one and could not pass the strict
      // comparison below.
      EXPECT_FALSE(tovu::update::signedInTheFuture(row.offeredAt, row.now));
      if (row.kept) {
        EXPECT_GT(row.offeredAt, row.keptAt);
      }
    }
  }
}

// For the plan tests below. The test above has constants of the same names inside its own body, so
// changing one pair does not change the other.
constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kDay = 86400;

// A checked signature whose signed bytes are `id`'s, signed at `signedAt`.
CheckedSignature release(char id, std::int64_t signedAt) {
  CheckedSignature signature;
  // The letter is the only thing that sets two releases apart when their times are equal:
  // release('a', kNow) and release('b', kNow) must count as different, and two calls with the same
  // arguments as the same release. The text carries no usable time, so the time is given
  // separately in signedAt.
  signature.parsed.trustedComment = std::string("timestamp:") + id;
  signature.signedAt = signedAt;
  return signature;
}

// Facts as they stand when the plan has asked for all of them.
UpdateFacts known(std::optional<CheckedSignature> offered, std::optional<CheckedSignature> kept) {
  UpdateFacts facts;
  // Differs from programTime below, so the plan does not stop at StartCurrent and goes on to the
  // later facts. A row that wants the early stop sets the two equal.
  facts.announced = FileTime::fromValue(2000);
  facts.programExists = true;
  facts.programTime = FileTime::fromValue(1000);
  // Marks the folder question as answered with nothing wrong found: no program in use, no name
  // that is not a file, nothing held. The state of the installed bytes is left at its default, so
  // a row about the same release still has that question open.
  facts.folderSeen = true;
  facts.offered = std::move(offered);
  facts.kept = std::move(kept);
  facts.now = kNow;
  return facts;
}

// Takes the facts by value and returns the changed copy, so a base shared by several rows, such as
// unasked or sameRelease, stays as it was for the next row.
template <typename Change>
UpdateFacts with(UpdateFacts facts, Change change) {
  change(facts);
  return facts;
}

// Each row is one call of planUpdate on a fixed set of facts, with nobody answering. A row that
// expects a question therefore shows which fact the plan lacks at that point, and a row that
// expects a decision shows that the facts given are enough.
TEST(UpdatePlan, EachFactIsAskedForOnlyWhenTheDecisionNeedsIt) {
  struct Row {
    const char* name;
    UpdateFacts facts;
    // Holds either a decision or a question, so one column covers both outcomes.
    UpdateStep step;
    // Can hold a reason of the update itself, of the HTTP request or of the signature check. Rows
    // without a reason expect the plan to carry no failure at all, which includes every row that
    // expects a question.
    std::optional<FailureReason> reason;
  };
  // The state before the first question: the server's time is known, the folder has not been
  // looked at, and there is no offered or kept release.
  const UpdateFacts unasked =
      with(known(std::nullopt, std::nullopt), [](UpdateFacts& f) { f.folderSeen = false; });
  // Offered and kept agree in both letter and time, the only case in which the plan goes on to ask
  // about the installed bytes.
  const UpdateFacts sameRelease = known(release('a', kNow - kDay), release('a', kNow - kDay));
  // The rows follow the plan's own order: server time, folder, release rule, installed bytes,
  // recheck.
  const std::vector<Row> rows = {
      {"the HEAD gave no time", with(unasked, [](UpdateFacts& f) { f.announced.reset(); }),
       UpdateDecision::GiveUp, UpdateReason::NoServerTime},
      {"the HEAD failed: its reason is the update's",
       with(unasked,
            [](UpdateFacts& f) {
              // The time is missing here just as in the row before. What differs is the recorded
              // failure, which must come through as TlsExpired instead of being replaced by
              // NoServerTime.
              f.announced.reset();
              f.headFailure =
                  tovu::update::Failure{tovu::net::HttpErrorReason::TlsExpired, "expired", {}};
            }),
       UpdateDecision::GiveUp, tovu::net::HttpErrorReason::TlsExpired},
      {"the program has the server's time: nothing more is asked",
       with(unasked, [](UpdateFacts& f) { f.programTime = *f.announced; }),
       UpdateDecision::StartCurrent, std::nullopt},
      {"another time: the folder is looked at first", unasked, UpdateQuestion::LookAtFolder,
       std::nullopt},
      {"no program: the folder is looked at all the same",
       with(unasked, [](UpdateFacts& f) { f.programExists = false; }), UpdateQuestion::LookAtFolder,
       std::nullopt},
      {"the program runs",
       with(unasked,
            [](UpdateFacts& f) {
              // The findings of the folder look are set together with the flag that says it was
              // done, as a real answer would leave them.
              f.folderSeen = true;
              f.programInUse = true;
            }),
       UpdateDecision::GiveUp, UpdateReason::InUse},
      {"a name holds no file",
       with(unasked,
            [](UpdateFacts& f) {
              f.folderSeen = true;
              f.notAFile = tovu::platform::pathFromUtf8("tovu.exe.minisig");
            }),
       UpdateDecision::GiveUp, UpdateReason::NotAFile},
      {"another launcher holds the download's file",
       with(unasked,
            [](UpdateFacts& f) {
              f.folderSeen = true;
              f.held = tovu::platform::pathFromUtf8("downtemp.tmp");
            }),
       UpdateDecision::GiveUp, UpdateReason::Busy},
      {"the folder is fine: the release is fetched",
       with(unasked, [](UpdateFacts& f) { f.folderSeen = true; }), UpdateQuestion::FetchRelease,
       std::nullopt},
      {"nothing kept: downloaded", known(release('b', kNow), std::nullopt),
       UpdateDecision::Download, std::nullopt},
      {"a newer release: downloaded", known(release('b', kNow), release('a', kNow - kDay)),
       UpdateDecision::Download, std::nullopt},
      {"an older release: refused", known(release('a', kNow - kDay), release('b', kNow)),
       UpdateDecision::GiveUp, UpdateReason::OlderRelease},
      {"another with the same timestamp: refused", known(release('b', kNow), release('a', kNow)),
       UpdateDecision::GiveUp, UpdateReason::SameTimestamp},
      {"signed two days ahead under a floor: refused",
       known(release('b', kNow + 2 * kDay), release('a', kNow)), UpdateDecision::GiveUp,
       SignatureError::FutureTimestamp},
      {"nothing kept, signed two days ahead: refused, a first install too",
       with(known(release('b', kNow + 2 * kDay), std::nullopt),
            [](UpdateFacts& f) { f.programExists = false; }),
       UpdateDecision::GiveUp, SignatureError::FutureTimestamp},
      {"the program gone, its kept signature left: still the floor",
       with(known(release('a', kNow - kDay), release('b', kNow)),
            [](UpdateFacts& f) { f.programExists = false; }),
       UpdateDecision::GiveUp, UpdateReason::OlderRelease},
      {"the program gone: a newer release is installed",
       with(known(release('c', kNow), release('b', kNow - kDay)),
            [](UpdateFacts& f) { f.programExists = false; }),
       UpdateDecision::Download, std::nullopt},
      {"the program gone: the kept release is downloaded again, its bytes not asked for",
       with(known(release('b', kNow - kDay), release('b', kNow - kDay)),
            [](UpdateFacts& f) { f.programExists = false; }),
       UpdateDecision::Download, std::nullopt},
      {"this clock three years behind: the kept floor holds",
       with(known(release('a', kNow - 30 * kDay), release('b', kNow - 3600)),
            [](UpdateFacts& f) { f.now = kNow - 3 * 365 * kDay; }),
       UpdateDecision::GiveUp, UpdateReason::OlderRelease},
      {"the installed release: its bytes are asked for", sameRelease,
       UpdateQuestion::ProveInstalled, std::nullopt},
      {"its bytes: the server is asked once more past any cache",
       with(sameRelease, [](UpdateFacts& f) { f.installed = InstalledBytes::KeptRelease; }),
       UpdateQuestion::Recheck, std::nullopt},
      {"asked again and still the installed release: its time stays",
       with(sameRelease,
            [](UpdateFacts& f) {
              // This proof and KeptRelease both count as the installed release being in place.
              // InstalledBytes::Other does not, and leads to a download without a recheck.
              f.installed = InstalledBytes::ProvenByDigest;
              // Without this flag the same facts give the Recheck question, as the row before
              // shows.
              f.rechecked = true;
            }),
       UpdateDecision::KeepTime, std::nullopt},
      {"asked again, a newer release came: downloaded",
       with(sameRelease,
            [](UpdateFacts& f) {
              f.installed = InstalledBytes::KeptRelease;
              f.rechecked = true;
              // The recheck may replace the offer, so the release rule has to run again on the new
              // one. The earlier proof of the installed bytes then no longer matters, because 'c'
              // is not the kept release.
              f.offered = release('c', kNow);
            }),
       UpdateDecision::Download, std::nullopt},
      {"the installed release over other bytes: downloaded again",
       with(sameRelease, [](UpdateFacts& f) { f.installed = InstalledBytes::Other; }),
       UpdateDecision::Download, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::UpdatePlan plan = tovu::update::planUpdate(row.facts);
    EXPECT_EQ(plan.step, row.step);
    // Ends the whole test on a mismatch, remaining rows included, because the lines below
    // dereference the failure and an empty optional must not be read.
    ASSERT_EQ(plan.failure.has_value(), row.reason.has_value());
    if (row.reason) {
      EXPECT_EQ(plan.failure->reason, *row.reason) << plan.failure->line();
    }
  }
}

// The loop both askers share: each question once, answered into the facts, until the plan
// decides; a plan that asks again after its answer ends as a fault, never an endless loop.
TEST(UpdatePlan, AskingEndsWithADecisionAndNeverAsksOneQuestionTwice) {
  struct Row {
    const char* name;
    // Writes its answer into the facts it is handed; what it writes, or leaves out, is what each
    // row is about.
    std::function<void(UpdateQuestion, UpdateFacts&)> answer;
    // Compared as a whole, so the order and the number of questions both count.
    std::vector<UpdateQuestion> asked;
    UpdateDecision decision;
    std::optional<FailureReason> reason;
  };
  const auto answerEach = [](UpdateQuestion question, UpdateFacts& f) {
    switch (question) {
      case UpdateQuestion::LookAtFolder:
        f.folderSeen = true;
        return;
      case UpdateQuestion::FetchRelease:
        // Offering exactly the kept release takes the longest path. A newer or older one would be
        // decided right after the fetch, and the last two questions would not come up.
        f.offered = release('a', kNow - kDay);
        f.kept = release('a', kNow - kDay);
        f.now = kNow;
        return;
      case UpdateQuestion::ProveInstalled:
        f.installed = InstalledBytes::KeptRelease;
        return;
      case UpdateQuestion::Recheck:
        f.rechecked = true;
        return;
    }
  };
  using enum UpdateQuestion;
  const std::vector<Row> rows = {
      {"every question, once, then the installed release stays",
       answerEach,
       {LookAtFolder, FetchRelease, ProveInstalled, Recheck},
       UpdateDecision::KeepTime,
       std::nullopt},
      {"an answer that leaves the facts as they were: asked once, then a fault",
       [](UpdateQuestion, UpdateFacts&) {},
       {LookAtFolder},
       UpdateDecision::GiveUp,
       UpdateReason::Unexpected},
      {"the recheck's answer that changes nothing: a fault, not a second recheck",
       [&](UpdateQuestion question, UpdateFacts& f) {
         // Leaves rechecked false, so the plan would want Recheck again. The first three answers
         // are real, which shows that a repeat is caught late in the loop as well as at its first
         // question.
         if (question != Recheck) answerEach(question, f);
       },
       {LookAtFolder, FetchRelease, ProveInstalled, Recheck},
       UpdateDecision::GiveUp,
       UpdateReason::Unexpected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFacts facts = known(std::nullopt, std::nullopt);
    // Reopens the folder question that known() marks as answered, so that the loop starts from the
    // beginning.
    facts.folderSeen = false;
    std::vector<UpdateQuestion> asked;
    const tovu::update::UpdatePlan plan =
        tovu::update::planByAsking(facts, [&](UpdateQuestion question) {
          // Recorded before the answer runs, so a question counts as asked even if its answer
          // changes nothing.
          asked.push_back(question);
          // Changes the same object that was passed to planByAsking, which has to see these
          // writes: working on a copy, it would find the folder still unseen and end the first row
          // with a fault after one question.
          row.answer(question, facts);
          // An empty optional means the question was answered without a failure and the loop may
          // go on.
          return std::optional<tovu::update::Failure>();
        });
    EXPECT_EQ(asked, row.asked);
    EXPECT_EQ(plan.step, UpdateStep(row.decision));
    EXPECT_EQ(tovu::update::decisionOf(plan), row.decision);
    ASSERT_EQ(plan.failure.has_value(), row.reason.has_value());
    if (row.reason) {
      EXPECT_EQ(plan.failure->reason, *row.reason);
      // Unexpected is a general reason, so the detail text is checked as well to tie the fault to
      // a repeated question.
      EXPECT_NE(plan.failure->detail.find("asked"), std::string::npos) << plan.failure->detail;
    }
  }
}

// An answer's failure ends the update with it, before the plan is asked again.
TEST(UpdatePlan, AnAnswersFailureEndsTheUpdate) {
  UpdateFacts facts = known(std::nullopt, std::nullopt);
  facts.folderSeen = false;
  int asked = 0;
  const tovu::update::UpdatePlan plan = tovu::update::planByAsking(facts, [&](UpdateQuestion) {
    // Leaves the facts untouched. If the loop ignored the returned failure and planned again, it
    // would meet the same question and end with Unexpected; the Busy expected below tells the two
    // endings apart.
    ++asked;
    return std::optional<tovu::update::Failure>(
        tovu::update::Failure{UpdateReason::Busy, "held", std::nullopt});
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(tovu::update::decisionOf(plan), UpdateDecision::GiveUp);
  // Guards the dereference in the next line.
  ASSERT_TRUE(plan.failure);
  EXPECT_EQ(plan.failure->reason, FailureReason(UpdateReason::Busy));
}

}  // namespace
