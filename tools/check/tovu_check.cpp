// The maker's check of a release: asks the server what a launcher asks, judges the answers with
// the launcher's own code and says what a launcher would do. Run with --help for the options.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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
    const JudgedSignature kept = update::readKeptSignature(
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

// What every check of the online run found, in the order the launcher meets them.
struct Findings {
  bool probed = true;
  HeadOutcome head;
  std::optional<LocalCopy> local;
  bool current = false;
  bool currentVerified = false;
  bool inUse = false;
  std::optional<JudgedSignature> offered;
  bool signatureOlderThanProgram = false;
  ReleaseStep step = ReleaseStep::Download;
  bool downloadVerified = false;
};

Ending endingOf(const Findings& f) {
  const bool existed = f.local && f.local->exists;
  const std::string beside = f.local ? "a launcher beside " + f.local->path : "a launcher";
  const Ending failed{false,
                      existed ? beside + " keeps its old program" : beside + " installs nothing"};
  if (!f.probed) return {false, "a launcher reports no network and starts nothing"};
  if (!f.head.lastModified) return failed;
  if (f.current) {
    return {f.currentVerified, beside + " finds it current and starts it" +
                                   (f.currentVerified ? ", the signed release"
                                                      : ", though it is not the signed "
                                                        "release on the server")};
  }
  if (f.inUse || !f.offered || f.step == ReleaseStep::RefuseOlder ||
      f.step == ReleaseStep::RefuseSameTimestamp || f.step == ReleaseStep::RefuseFuture) {
    return failed;
  }
  if (f.step == ReleaseStep::KeepTime) {
    return {true, beside + " starts it, the same release, verified, and asks again next time"};
  }
  if (!f.downloadVerified) return failed;
  return {true, existed ? beside + " updates it to this release, verified"
                        : beside + " installs this release, verified, and starts it"};
}

// Before the signature, as the launcher does: the copy's time, and whether it could be replaced.
void checkLocalCopy(const std::string& path, Findings& f, Report& report) {
  f.local = inspectLocal(path, report);
  f.current = judgeCurrent(*f.local, f.head.lastModified, report);
  if (!f.current) f.inUse = !judgeNotInUse(*f.local, report);
}

// Once the offered signature is judged: the copy against it and against the kept one.
void checkAgainstOffered(const TrustedKey& key, Findings& f, Report& report) {
  if (!f.local || !f.local->exists || !f.offered) return;
  if (!f.current) {
    f.step = judgeAgainstKept(*f.local, *f.offered, key, report);
    return;
  }
  f.currentVerified = localMatches(*f.local, *f.offered, key);
  if (f.currentVerified) {
    report.ok("local digest", "the copy is the signed release on the server");
  } else {
    report.fail("local digest",
                "the copy has the server's time but is not the signed release on the server: "
                "a launcher takes it for current until the program's time changes");
  }
}

const Ending kNoKey{false, "nothing judged without the maker's public key"};

int checkOnline(const Options& options, Report& report) {
  const std::optional<TrustedKey> key = reportedKey(options, report);
  if (!key) return finish(kNoKey, report);
  if (!net::parseHttpUrl(options.url)) {
    report.fail("URL", quoted(options.url) + " is not an http:// URL a launcher can request");
    return finish({false, "a launcher cannot ask for it"}, report);
  }
  Findings f;
  if (options.probe) f.probed = checkProbe(*options.probe, report);
  f.head = checkHead(options.url, report);
  if (f.head.lastModified) checkHeadsAgree(options.url, f.head, report);
  if (f.head.answered) judgeServerClock(f.head.date, report);
  if (options.local) checkLocalCopy(*options.local, f, report);
  if (!f.head.answered) {
    report.warn("rest", "not asked: the server gave the HEAD no answer");
    return finish(endingOf(f), report);
  }
  const std::optional<SignatureFetch> fetch =
      checkSignatureFetch(options.url, f.head.lastModified, report);
  if (fetch) {
    f.offered = judgeSignature(fetch->fetched.text, *key, report);
    f.signatureOlderThanProgram = fetch->olderThanProgram;
  }
  checkAgainstOffered(*key, f, report);
  const std::optional<update::Blake2b512Digest> digest =
      checkDownload(options.url, f.head.lastModified, options.downloadLimit, report);
  f.downloadVerified =
      digest && f.offered && judgeDigest("digest", *key, *f.offered, *digest, report);
  if (digest && f.offered && !f.downloadVerified && f.signatureOlderThanProgram) {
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
  const std::optional<JudgedSignature> judged =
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
