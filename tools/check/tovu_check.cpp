// The maker's check of a release: asks the server what a launcher asks, judges the answers with
// the launcher's own code and says what a launcher would do. Run with --help for the options.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/BuildSettings.h"
#include "launcher/Launcher.h"
#include "launcher/Limits.h"
#include "net/Url.h"
#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "platform/Path.h"
#include "tools/check/LocalChecks.h"
#include "tools/check/Options.h"
#include "tools/check/RemoteChecks.h"
#include "tools/check/Report.h"
#include "tools/check/SignatureChecks.h"
#include "tools/check/Text.h"
#include "tools/check/TrustedKey.h"
#include "update/KeptSignature.h"
#include "update/UpdateFileU.h"
#include "update/UpdatePlan.h"

namespace tovu::check {
namespace {

constexpr int kExitVerified = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// More arguments than the options can use.
constexpr std::size_t kMaxArguments = 32;

// An empty argument is a mistake (an unset variable, say), never "no URL": a usage error. The
// arguments are split as the system splits them, so that "" arrives as an empty one on Windows
// too (the launcher's split drops it).
std::vector<std::string> commandLineArguments() {
  std::vector<std::string> all = platform::systemArguments();
  all.resize(std::min(all.size(), kMaxArguments + 1));
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].empty()) {
      throw std::invalid_argument("argument " + std::to_string(i) + " is empty");
    }
    arguments.push_back(std::move(all[i]));
  }
  return arguments;
}

// The name the launcher keeps its program under and checks a signature's `file:` against,
// whatever the compiled-in URL's last part is.
int printTargetName() {
  std::printf("%s\n", launcher::kTargetName);
  return kExitVerified;
}

// The launcher's own table, so what the maker reads is what every launcher of this build keeps.
int printLimits() {
  for (const platform::Limit& limit : launcher::kAllLimits) {
    const std::string line = std::string(limit.name) + " " + std::to_string(limit.value) + " " +
                             std::string(limit.unit) + ": " + std::string(limit.reason) + "\n";
    std::fputs(line.c_str(), stdout);
  }
  return kExitVerified;
}

// The timestamp a launcher takes from a kept signature (update::readKeptSignature: the trusted
// comment's first "timestamp:" field, once the signature holds), so that scripts/release.sh
// compares its clock with the very value launchers refuse older releases by. Only the number
// goes to standard output; the key's line and any reason go to standard error.
int printSignedAt(const Options& options) {
  Report report(stderr);
  const std::optional<TrustedKey> key = loadTrustedKey(options.key, report);
  if (!key) return kExitFailed;
  try {
    const CheckedSignature kept = update::readKeptSignature(
        platform::pathFromUtf8(*options.signedAt), key->key, launcher::kTargetName);
    std::printf("%lld\n", static_cast<long long>(kept.signedAt));
    return kExitVerified;
  } catch (const std::exception& error) {
    report.fail("signature", *options.signedAt + ": " + error.what() +
                                 "; a launcher counts it as no kept signature");
    return kExitFailed;
  }
}

std::optional<TrustedKey> reportedKey(const Options& options, Report& report) {
  std::optional<TrustedKey> key = loadTrustedKey(options.key, report);
  if (key) report.ok("key", keyIdText(key->key.keyId) + ", " + key->origin);
  return key;
}

// How a run ends: the verdict's text and whether a launcher ends with a verified program.
struct Ending {
  bool verified = false;
  std::string text;
};

int finish(const Ending& ending, Report& report) {
  if (ending.verified && report.failed()) {
    report.verdict(ending.text + "; yet a check failed: " + report.firstFailure());
    return kExitFailed;
  }
  report.verdict(ending.verified || !report.failed() ? ending.text
                                                     : ending.text + ": " + report.firstFailure());
  return ending.verified ? kExitVerified : kExitFailed;
}

// What every check of the online run found, and the facts a launcher beside the copy would
// gather, in the order it gathers them.
struct Findings {
  bool probed = true;
  HeadOutcome head;
  std::optional<LocalCopy> local;
  std::optional<SignatureFetch> fetch;
  std::optional<CheckedSignature> served;  // the first answer's signature, when it holds
  update::UpdateFacts facts;
  update::UpdatePlan plan;
  bool currentVerified = false;
  bool downloadVerified = false;
};

// The verdict is the launcher's plan's last step.
Ending endingOf(const Findings& f) {
  const bool existed = f.facts.programExists;
  const std::string beside = f.local ? "a launcher beside " + f.local->path : "a launcher";
  const Ending failed{false,
                      existed ? beside + " keeps its old program" : beside + " installs nothing"};
  if (!f.probed) return {false, "a launcher reports no network and starts nothing"};
  switch (update::decisionOf(f.plan)) {
    case update::UpdateDecision::GiveUp:
      return failed;
    case update::UpdateDecision::StartCurrent:
      return {f.currentVerified, beside + " finds it current and starts it" +
                                     (f.currentVerified ? ", the signed release"
                                                        : ", though it is not the signed "
                                                          "release on the server")};
    case update::UpdateDecision::KeepTime:
      return {true, beside + " starts it, the same release, verified, and asks again next time"};
    case update::UpdateDecision::Download:
      if (!f.downloadVerified) return failed;
      return {true, existed ? beside + " updates it to this release, verified"
                            : beside + " installs this release, verified, and starts it"};
  }
  return failed;
}

// A plan that ends where the launcher's request or check would fail: the check's own line says
// why.
update::Failure launcherFails(std::string detail) {
  return update::Failure{update::UpdateReason::Unexpected, std::move(detail), std::nullopt};
}

// The answer to one of the plan's questions, gathered as a launcher gathers it and reported
// line by line; a launcherFails failure when the launcher would fail there.
std::optional<update::Failure> answer(update::UpdateQuestion question, const Options& options,
                                      const TrustedKey& key, Findings& f, Report& report) {
  update::UpdateFacts& facts = f.facts;
  switch (question) {
    case update::UpdateQuestion::LookAtFolder:
      facts.folderSeen = true;
      if (!f.local) return std::nullopt;
      update::lookAtFolder(facts, platform::pathFromUtf8(f.local->path));
      if (facts.programInUse) judgeNotInUse(*f.local, report);
      judgeNamesHoldFiles(facts, report);
      return std::nullopt;
    case update::UpdateQuestion::FetchRelease:
      if (!f.served) return launcherFails("the signature does not hold");
      facts.offered = f.served;
      // The floor, whether or not the program is there.
      if (f.local) facts.kept = keptSignature(f.local->path, key, report);
      facts.now = nowSeconds();
      return std::nullopt;
    case update::UpdateQuestion::ProveInstalled:
      facts.installed = judgeInstalled(*f.local, *facts.kept, key, report);
      return std::nullopt;
    case update::UpdateQuestion::Recheck: {
      facts.rechecked = true;
      std::optional<web::FetchedSignature> recheck = f.fetch->recheck;
      if (!recheck) recheck = checkRecheck(options.url, *facts.announced, report);
      if (!recheck) return launcherFails("the signature's recheck did not arrive");
      if (recheck->text == f.served->text) return std::nullopt;
      facts.offered = judgeSignature(recheck->text, key, report);
      if (!facts.offered) return launcherFails("the rechecked signature does not hold");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The launcher's own plan (update::planUpdate) over the facts a launcher beside the copy would
// gather, question by question.
update::UpdatePlan planAsALauncher(const Options& options, const TrustedKey& key, Findings& f,
                                   Report& report) {
  bool answered = true;
  update::UpdatePlan plan = update::planByAsking(f.facts, [&](update::UpdateQuestion question) {
    std::optional<update::Failure> failed = answer(question, options, key, f, report);
    answered = !failed;
    return failed;
  });
  // Where a launcher would fail before the plan decides, the check's own line says why.
  if (answered) reportRelease(plan, f.facts, report);
  return plan;
}

// A copy with the server's time is current to a launcher; whether it is the signed release the
// launcher never asks, the check does.
void judgeCurrentCopy(const TrustedKey& key, Findings& f, Report& report) {
  if (update::decisionOf(f.plan) != update::UpdateDecision::StartCurrent || !f.served) return;
  f.currentVerified = localMatches(*f.local, *f.served, key);
  if (f.currentVerified) {
    report.ok("local digest", "the copy is the signed release on the server");
  } else {
    report.fail("local digest",
                "the copy has the server's time but is not the signed release on the server: "
                "a launcher takes it for current until the program's time changes");
  }
}

bool digestMatches(const TrustedKey& key, const CheckedSignature& signature,
                   const update::Blake2b512Digest& digest) {
  try {
    update::verifyFileDigest(key.key, signature.parsed, digest);
    return true;
  } catch (const update::SignatureFailure&) {
    return false;
  }
}

// As a launcher does when the download does not match the offered signature (and that one was
// not already asked past any cache): the server asked once more past any cache, and its
// signature taken when the same plan would download it and the downloaded bytes match it; a
// refusal by the release rule is the launcher's end.
void recheckAfterMismatch(const Options& options, const TrustedKey& key,
                          const update::Blake2b512Digest& digest, Findings& f, Report& report) {
  if (update::decisionOf(f.plan) != update::UpdateDecision::Download || !f.facts.offered ||
      f.facts.rechecked || digestMatches(key, *f.facts.offered, digest)) {
    return;
  }
  std::optional<web::FetchedSignature> recheck = f.fetch->recheck;
  if (!recheck) recheck = checkRecheck(options.url, *f.facts.announced, report);
  if (!recheck || recheck->text == f.facts.offered->text) return;
  update::UpdateFacts again = f.facts;
  again.offered = judgeSignature(recheck->text, key, report);
  if (!again.offered) return;
  again.rechecked = true;
  const update::UpdatePlan plan = update::planUpdate(again);
  const bool downloads = update::decisionOf(plan) == update::UpdateDecision::Download;
  if (!downloads && !plan.failure) return;
  if (downloads && !digestMatches(key, *again.offered, digest)) {
    return;
  }
  report.ok("recheck",
            "the download does not match the first signature; asked past any cache, "
            "the server's own is judged as a launcher judges it");
  f.facts = std::move(again);
  f.plan = plan;
  if (f.plan.failure) reportRelease(f.plan, f.facts, report);
}

const Ending kNoKey{false, "nothing judged without the maker's public key"};

int checkOnline(const Options& options, Report& report) {
  const std::optional<TrustedKey> key = reportedKey(options, report);
  if (!key) return finish(kNoKey, report);
  if (!net::parseHttpUrl(options.url)) {
    report.fail("URL",
                quoted(options.url) + " is not an http:// or https:// URL a launcher can request");
    return finish({false, "a launcher cannot ask for it"}, report);
  }
  Findings f;
  if (options.probe) f.probed = checkProbe(*options.probe, report);
  f.head = checkHead(options.url, report);
  if (f.head.lastModified) checkHeadsAgree(options.url, f.head, report);
  if (f.head.answered) judgeServerClock(f.head.date, report);
  f.facts.announced = f.head.lastModified;
  if (f.head.failure) f.facts.headFailure = update::failureOf(f.head.failure);
  if (options.local) {
    f.local = inspectLocal(*options.local, report);
    update::lookAtProgram(f.facts, platform::pathFromUtf8(*options.local));
    judgeCurrent(*f.local, f.head.lastModified, report);
  }
  if (!f.head.answered) {
    report.warn("rest", "not asked: the server gave the HEAD no answer");
    f.plan = update::planUpdate(f.facts);
    return finish(endingOf(f), report);
  }
  f.fetch = checkSignatureFetch(options.url, f.head.lastModified, report);
  if (f.fetch) f.served = judgeSignature(f.fetch->fetched.text, *key, report);
  f.plan = planAsALauncher(options, *key, f, report);
  judgeCurrentCopy(*key, f, report);
  const std::optional<update::Blake2b512Digest> digest =
      checkDownload(options.url, f.head.lastModified, options.downloadLimit, report);
  if (digest) recheckAfterMismatch(options, *key, *digest, f, report);
  const std::optional<CheckedSignature>& offered = f.facts.offered ? f.facts.offered : f.served;
  f.downloadVerified = digest && offered && judgeDigest("digest", *key, *offered, *digest, report);
  if (digest && offered && !f.downloadVerified && f.fetch->olderThanProgram) {
    report.fail("upload order",
                "the program is newer than its signature and not the release it signs: it was "
                "uploaded before its signature. Upload the signature; until then a launcher "
                "keeps the installed program and asks again at every start");
  }
  return finish(endingOf(f), report);
}

int checkOffline(const Options& options, Report& report) {
  const std::optional<TrustedKey> key = reportedKey(options, report);
  if (!key) return finish(kNoKey, report);
  warnUnlessTargetName(*options.local, report);
  std::optional<std::string> text;
  try {
    text = readSmallFile(*options.offlineSignature, update::kMaxSignatureFileBytes);
    report.ok("signature", *options.offlineSignature);
  } catch (const std::runtime_error& error) {
    report.fail("signature", error.what());
  }
  const std::optional<CheckedSignature> judged =
      text ? judgeSignature(*text, *key, report) : std::nullopt;
  const std::optional<update::Blake2b512Digest> digest =
      digestOfFile("digest", *options.local, report);
  const bool verified = judged && digest && judgeDigest("digest", *key, *judged, *digest, report);
  return finish({verified, verified ? "a launcher accepts this signature and program"
                                    : "a launcher refuses this release"},
                report);
}

int run() {
  Options options;
  try {
    options = parseOptions(commandLineArguments());
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "tovu_check: %s\n\n%s", error.what(), usageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", usageText().c_str());
    return kExitVerified;
  }
  if (options.targetName) return printTargetName();
  if (options.targetUrl) {
    std::printf("%s\n", build::kTargetUrl);
    return kExitVerified;
  }
  if (options.limits) return printLimits();
  if (options.signedAt) return printSignedAt(options);
  Report report(stdout);
  return options.offlineSignature ? checkOffline(options, report) : checkOnline(options, report);
}

}  // namespace
}  // namespace tovu::check

int main(int argc, char** argv) {
  try {
    tovu::platform::initApplication();
    tovu::platform::initCommandLine(argc, argv);
    return tovu::check::run();
  } catch (const std::exception& error) {
    std::printf("FAIL  internal: %s\n", error.what());
    return 1;
  }
}
