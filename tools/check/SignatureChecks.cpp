/*
 * Judges a signature in stages and writes a report line for each result. judgeSignature parses the
 * text, runs the launcher's own steps on it and judges the timestamp; the CheckedSignature it
 * returns is what judgeDigest needs, so a file's digest is compared only under a signature that
 * passed those steps. The digest comes from digestOfFile or from a download hashed as it arrived.
 * A SignatureFailure becomes a FAIL line with nullopt or false, whereas keptSignature turns any
 * failure to read the kept file into a warn.
 */
#include "tools/check/SignatureChecks.h"

#include <stdexcept>

#include "launcher/Launcher.h"
#include "platform/Files.h"
#include "tools/check/Text.h"
#include "update/KeptSignature.h"
#include "update/UpdateFileU.h"

namespace tovu::check {
namespace {

using update::SignatureStep;

// The switch has no default, so a compiler can point out a step added to the enum but not here;
// the return after it serves values that match no case.
const char* subjectOf(SignatureStep step) {
  switch (step) {
    case SignatureStep::Algorithm:
      return "algorithm";
    case SignatureStep::KeyId:
      return "key id";
    case SignatureStep::GlobalSignature:
      return "global signature";
    case SignatureStep::FileName:
      return "file";
    case SignatureStep::Timestamp:
      return "timestamp";
  }
  return "signature";
}

// What a passed step showed; the timestamp has a line of its own once its value is judged.
std::optional<std::string> passedText(SignatureStep step,
                                      const update::MinisignSignature& signature,
                                      const TrustedKey& key) {
  switch (step) {
    case SignatureStep::Algorithm:
      return "\"ED\", Ed25519 over the file's BLAKE2b-512 digest";
    case SignatureStep::KeyId:
      return keyIdText(signature.keyId) + ", " + key.origin;
    case SignatureStep::GlobalSignature:
      return "the trusted comment " + quoted(signature.trustedComment) + " is the signed one";
    case SignatureStep::FileName:
      return std::string("names ") + launcher::kTargetName + ", the launcher's file";
    // The empty result makes reportStep write no ok line for this step. judgeTimestamp writes it
    // after verifyWithoutFile has returned the value.
    case SignatureStep::Timestamp:
      break;
  }
  return std::nullopt;
}

// The launcher's own rule (signedInTheFuture): a timestamp more than the slack after the
// user's own clock is never installed. This computer's clock stands in for the users'; the
// server's Date has no say (judgeServerClock reports it on its own line).
bool judgeTimestamp(std::int64_t signedAt, Report& report) {
  // The clock is read once, so the time that decides and the time printed are the same.
  const std::int64_t now = nowSeconds();
  const std::string text = std::to_string(signedAt) + " = " + utcText(signedAt);
  if (update::signedInTheFuture(signedAt, now)) {
    report.fail("timestamp",
                text + ", more than " + spanText(update::kClockSlackSeconds) +
                    " after this computer's clock (" + std::to_string(now) + " = " + utcText(now) +
                    "): the signing computer's clock was ahead (unless this one is behind), and "
                    "every launcher whose clock is right refuses it, a first install too. Set "
                    "that clock right and sign again (scripts/release.sh)");
    return false;
  }
  report.ok("timestamp", text + ", not after this computer's clock plus " +
                             spanText(update::kClockSlackSeconds));
  return true;
}

std::optional<update::MinisignSignature> parsedSignature(const std::string& text, Report& report) {
  try {
    // parseSignature throws on malformed text, so the ok line is reached only with a complete
    // result.
    update::MinisignSignature parsed = update::parseSignature(text);
    report.ok("format", std::to_string(text.size()) + " bytes, four lines as minisign writes them");
    return parsed;
  } catch (const update::SignatureFailure& failure) {
    report.fail("format", failure.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<CheckedSignature> judgeSignature(std::string text, const TrustedKey& key,
                                               Report& report) {
  std::optional<update::MinisignSignature> parsed = parsedSignature(text, report);
  if (!parsed) return std::nullopt;
  // The launcher's check says which of its steps passed and which failed.
  bool stepFailed = false;
  // A null `failure` means the step passed. The lambda refers to *parsed, so that object must stay
  // untouched until verifyWithoutFile has returned.
  const auto reportStep = [&](SignatureStep step, const update::SignatureFailure* failure) {
    if (failure) {
      // Remembers that this failure already has its line, so the handler below does not write a
      // second FAIL for the exception that follows.
      stepFailed = true;
      report.fail(subjectOf(step), failure->what());
    } else if (const std::optional<std::string> shown = passedText(step, *parsed, key)) {
      report.ok(subjectOf(step), *shown);
    }
  };
  try {
    const std::int64_t signedAt =
        update::verifyWithoutFile(key.key, *parsed, launcher::kTargetName, reportStep);
    // A timestamp ahead of the clock fails the check; the plan says what a launcher does.
    judgeTimestamp(signedAt, report);
    // Reached even when judgeTimestamp wrote a FAIL line, so nullopt from this function means the
    // signature did not parse or verify, not that its time was wrong. `text` and *parsed are moved
    // only now, after their last use.
    return CheckedSignature{std::move(text), std::move(*parsed), signedAt};
  } catch (const update::SignatureFailure& failure) {
    // A failure outside the steps (the crypto library) says nothing of the steps.
    if (!stepFailed) report.fail("signature", failure.what());
    return std::nullopt;
  }
}

std::optional<CheckedSignature> keptSignature(const std::string& programUtf8, const TrustedKey& key,
                                              Report& report) {
  const std::string keptPath = programUtf8 + web::kSignatureSuffix;
  // A missing file is a normal state and gets an ok line; only a file that exists but cannot be
  // used earns the warn below.
  if (!platform::fileExists(platform::pathFromUtf8(keptPath))) {
    report.ok("kept signature",
              "none beside the program: no floor, any timestamp up to a day ahead is taken");
    return std::nullopt;
  }
  // The handler takes every std::exception, so an unreadable file, malformed text and a signature
  // that does not verify under `key` all count as no kept signature. The warn leaves
  // Report::failed() unchanged.
  try {
    CheckedSignature kept =
        update::readKeptSignature(platform::pathFromUtf8(keptPath), key.key, launcher::kTargetName);
    report.ok("kept signature", keptPath + ", signed at " + std::to_string(kept.signedAt) + " = " +
                                    utcText(kept.signedAt));
    return kept;
  } catch (const std::exception& error) {
    report.warn("kept signature", keptPath + " counts as none (" + error.what() +
                                      "); it is replaced after the next verified update");
    return std::nullopt;
  }
}

bool judgeDigest(std::string_view subject, const TrustedKey& key, const CheckedSignature& signature,
                 const update::Blake2b512Digest& digest, Report& report) {
  try {
    // Throws on a mismatch, so the ok line follows only a match. The signature's other steps are
    // not repeated here; they were settled when the CheckedSignature was made.
    update::verifyFileDigest(key.key, signature.parsed, digest);
    report.ok(subject, "the signature matches the file's BLAKE2b-512 digest");
    return true;
  } catch (const update::SignatureFailure& failure) {
    report.fail(subject, failure.what());
    return false;
  }
}

std::optional<update::Blake2b512Digest> digestOfFile(std::string_view subject,
                                                     const std::string& pathUtf8, Report& report) {
  try {
    // Gives the same digest type as checkDownload, so judgeDigest can take a local file and a
    // downloaded one alike. A SignatureFailure while hashing is reported under the caller's
    // subject.
    return update::digestFile(platform::pathFromUtf8(pathUtf8));
  } catch (const update::SignatureFailure& failure) {
    report.fail(subject, failure.what());
    return std::nullopt;
  }
}

}  // namespace tovu::check
