#include "tools/check/SignatureChecks.h"

#include <stdexcept>

#include "launcher/Launcher.h"
#include "platform/Files.h"
#include "tools/check/Text.h"
#include "update/UpdateFileU.h"

namespace tovu::check {
namespace {

using update::SignatureError;

// The checks of update::verifyWithoutFile, in its order.
enum class Step { Algorithm, KeyId, GlobalSignature, FileField, Timestamp, Count };

const char* subjectOf(Step step) {
  switch (step) {
    case Step::Algorithm:
      return "algorithm";
    case Step::KeyId:
      return "key id";
    case Step::GlobalSignature:
      return "global signature";
    case Step::FileField:
      return "file";
    case Step::Timestamp:
      return "timestamp";
    case Step::Count:
      break;
  }
  return "signature";
}

// The check that fails with `error`; Count for a failure of none of them.
Step stepFailingWith(SignatureError error) {
  switch (error) {
    case SignatureError::UnsupportedAlgorithm:
      return Step::Algorithm;
    case SignatureError::KeyIdMismatch:
      return Step::KeyId;
    case SignatureError::NonCanonical:
    case SignatureError::BadGlobalSignature:
      return Step::GlobalSignature;
    case SignatureError::WrongFileName:
      return Step::FileField;
    case SignatureError::NoTimestamp:
      return Step::Timestamp;
    default:
      return Step::Count;
  }
}

std::string passedText(Step step, const update::MinisignSignature& signature,
                       const TrustedKey& key) {
  switch (step) {
    case Step::Algorithm:
      return "\"ED\", Ed25519 over the file's BLAKE2b-512 digest";
    case Step::KeyId:
      return keyIdText(signature.keyId) + ", " + key.origin;
    case Step::GlobalSignature:
      return "the trusted comment " + quoted(signature.trustedComment) + " is the signed one";
    case Step::FileField:
      return std::string("names ") + launcher::kTargetName + ", the launcher's file";
    case Step::Timestamp:
    case Step::Count:
      break;
  }
  return "";
}

void reportPassedSteps(Step until, const update::MinisignSignature& signature,
                       const TrustedKey& key, Report& report) {
  for (int i = 0; i < static_cast<int>(until); ++i) {
    const auto step = static_cast<Step>(i);
    if (step != Step::Timestamp) report.ok(subjectOf(step), passedText(step, signature, key));
  }
}

// The launcher's own rule: a timestamp more than a day after the server's time is a wrong clock.
bool judgeTimestamp(std::int64_t signedAt, const std::optional<platform::FileTime>& serverDate,
                    Report& report) {
  const std::string text = std::to_string(signedAt) + " = " + utcText(signedAt);
  try {
    update::refuseFutureTimestamp(signedAt, serverDate);
  } catch (const update::SignatureFailure& failure) {
    report.fail("timestamp", text + ": " + failure.detail() +
                                 ". Sign again with a right clock (scripts/release.sh)");
    return false;
  }
  report.ok("timestamp", text +
                             (serverDate ? ", not after the server's time "
                                         : ", not after this computer's clock ") +
                             "plus a day");
  return true;
}

std::optional<update::MinisignSignature> parsedSignature(const std::string& text, Report& report) {
  try {
    update::MinisignSignature parsed = update::parseSignature(text);
    report.ok("format", std::to_string(text.size()) + " bytes, four lines as minisign writes them");
    return parsed;
  } catch (const update::SignatureFailure& failure) {
    report.fail("format", failure.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<JudgedSignature> judgeSignature(std::string text, const TrustedKey& key,
                                              const std::optional<platform::FileTime>& serverDate,
                                              Report& report) {
  std::optional<update::MinisignSignature> parsed = parsedSignature(text, report);
  if (!parsed) return std::nullopt;
  try {
    const std::int64_t signedAt =
        update::verifyWithoutFile(key.key, *parsed, launcher::kTargetName);
    reportPassedSteps(Step::Timestamp, *parsed, key, report);
    if (!judgeTimestamp(signedAt, serverDate, report)) return std::nullopt;
    return JudgedSignature{std::move(text), std::move(*parsed), signedAt};
  } catch (const update::SignatureFailure& failure) {
    // A failure outside the steps (the crypto library) says nothing of the steps before it.
    const Step failed = stepFailingWith(failure.error());
    if (failed != Step::Count) reportPassedSteps(failed, *parsed, key, report);
    report.fail(subjectOf(failed), failure.what());
    return std::nullopt;
  }
}

std::optional<JudgedSignature> keptSignature(const std::string& programUtf8, const TrustedKey& key,
                                             Report& report) {
  const std::string keptPath = programUtf8 + update::kSignatureSuffix;
  if (!platform::fileExists(platform::pathFromUtf8(keptPath))) {
    report.ok("kept signature", "none beside the program: any timestamp is taken");
    return std::nullopt;
  }
  try {
    JudgedSignature kept =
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

bool judgeDigest(std::string_view subject, const TrustedKey& key, const JudgedSignature& signature,
                 const update::Blake2b512Digest& digest, Report& report) {
  try {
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
    return update::digestFile(platform::pathFromUtf8(pathUtf8));
  } catch (const update::SignatureFailure& failure) {
    report.fail(subject, failure.what());
    return std::nullopt;
  }
}

}  // namespace tovu::check
