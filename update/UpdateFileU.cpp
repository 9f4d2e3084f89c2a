#include "update/UpdateFileU.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/WallClock.h"
#include "update/FileMTimeU.h"
#include "update/Installation.h"
#include "update/KeptSignature.h"
#include "update/ProgramNames.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "web/SignatureFetch.h"

namespace tovu::update {

std::string roomText(std::uint64_t bytes) {
  constexpr std::uint64_t kMb = 1024 * 1024;
  const std::uint64_t tenths = (bytes * 10 + kMb - 1) / kMb;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

namespace {

// What the user is told of before the update's own message.
constexpr char kInUseText[] = "本地文件占用中因此无法更新，请退出程序后再试";
// Shown, with the path after it, when something other than a file is at one of the launcher's
// names: it is left as it is, and the update goes through once the name is free.
constexpr char kNotAFileText[] = "此处不是文件因此无法更新，请移走后再试：";
// Shown when another launcher in the same folder is updating the program at this moment.
constexpr char kBusyText[] = "另一个更新程序正在更新，请稍后再试";
// Shown when a release is refused because it was signed more than a day after this computer's
// clock: most likely the clock is behind.
constexpr char kClockText[] =
    "本机的日期和时间可能不正确：新版程序的签名时间比本机时钟晚一天以上。"
    "请将本机的日期和时间设置正确后再试";
// Shown when the program's disk has no room for the release: the room it needs follows, then
// the tail. Nothing was downloaded (or what was is removed); the old program stays.
constexpr char kDiskFullText[] = "磁盘空间不足，无法下载更新。程序所在的磁盘至少需要 ";
constexpr char kDiskFullTail[] = " 可用空间，请清理后再试";

// The names the launcher renames over (the program, its kept signature) and the temporaries it
// claims (their own, and the download's).
std::vector<platform::Path> targetsOf(const platform::Path& program) {
  return {program, keptSignaturePath(program)};
}
std::vector<platform::Path> temporariesOf(const platform::Path& program) {
  return {keptSignatureTemporary(keptSignaturePath(program)), downloadTemporary(program)};
}

// The release rule's refusal of a signature, as the exception its reason's layer throws.
[[noreturn]] void throwRefusal(const Failure& refusal) {
  if (const auto* reason = std::get_if<UpdateReason>(&refusal.reason)) {
    throw UpdateFailure(*reason, refusal.detail);
  }
  if (const auto* reason = std::get_if<SignatureError>(&refusal.reason)) {
    throw SignatureFailure(*reason, refusal.detail);
  }
  throw UpdateFailure(UpdateReason::Unexpected, refusal.line());
}

}  // namespace

void lookAtProgram(UpdateFacts& facts, const platform::Path& program) {
  facts.programExists = platform::fileExists(program);
  if (facts.programExists) GetFileMTime(program, facts.programTime);
}

void lookAtFolder(UpdateFacts& facts, const platform::Path& program) {
  facts.folderSeen = true;
  facts.programInUse = facts.programExists && !platform::canOpenExclusively(program);
  // Something other than a file (a folder, a FIFO, a device, a link) is never moved, filled or
  // removed; a temporary is also looked at as its claim will find it (a file with other links
  // would write through to them, one another launcher holds is that launcher's), so that the
  // update stops before anything is fetched.
  facts.notAFile.reset();
  facts.held.reset();
  for (const platform::Path& name : targetsOf(program)) {
    if (platform::whatHolds(name) == platform::NameHolder::Other) {
      facts.notAFile = name;
      return;
    }
  }
  for (const platform::Path& name : temporariesOf(program)) {
    const platform::ClaimLook look = platform::lookBeforeClaim(name);
    if (look == platform::ClaimLook::NotAFile) {
      facts.notAFile = name;
      return;
    }
    if (look == platform::ClaimLook::Held && !facts.held) facts.held = name;
  }
}

namespace {

// One update of one program: the facts gathered so far, the notes met on the way.
class ProgramUpdate {
 public:
  ProgramUpdate(const std::string& url, const platform::Path& program, std::string_view trustedKey,
                const web::ModiTimeAnswer& head)
      : url_(url),
        program_(program),
        keptPath_(keptSignaturePath(program)),
        name_(platform::pathToUtf8(platform::fileNameOf(program))),
        trustedKey_(trustedKey) {
    facts_.announced = head.time;
    if (head.failure) facts_.headFailure = failureOf(head.failure);
    lookAtProgram(facts_, program);
  }

  UpdateResult run() {
    try {
      const UpdatePlan plan = planByAsking(facts_, [this](UpdateQuestion question) {
        learn(question);
        return std::optional<Failure>();
      });
      const UpdateDecision decision = decisionOf(plan);
      execute(decision);
      if (plan.failure) return failed(*plan.failure);
      return {UpdateOutcome::Current, decision, std::nullopt, std::move(notes_)};
    } catch (...) {
      // Whatever failed (the signature, the dialog, the check, the kept signature, the rename),
      // the old program, its time and its kept signature are as they were.
      return failed(failureOf(std::current_exception()));
    }
  }

 private:
  const PublicKey& key() {
    if (!key_) key_ = parsePublicKey(trustedKey_);
    return *key_;
  }

  CheckedSignature fetchOffered(const std::string& signatureUrl) {
    return checkSignatureText(web::fetchSignature(signatureUrl).text, key(), name_);
  }

  // Each question's facts; a failure on the way throws, and ends the update with it.
  void learn(UpdateQuestion question) {
    switch (question) {
      case UpdateQuestion::LookAtFolder:
        lookAtFolder(facts_, program_);
        return;
      case UpdateQuestion::FetchRelease:
        facts_.offered = fetchOffered(web::signatureUrl(url_, *facts_.announced));
        // The floor, whether or not the program is there.
        facts_.kept = keptSignatureIfItHolds(keptPath_, key(), name_, notes_);
        facts_.now = platform::nowSeconds();
        return;
      case UpdateQuestion::ProveInstalled:
        facts_.installed =
            installedBytes(program_, keptPath_, key(), *facts_.kept, notes_, &proven_);
        return;
      case UpdateQuestion::Recheck:
        note(notes_, "signature", UpdateNote::AskedPastCaches,
             "the installed release's: asking past any cache");
        facts_.offered = fetchOffered(web::signatureRecheckUrl(url_, *facts_.announced));
        facts_.rechecked = true;
        return;
    }
  }

  void execute(UpdateDecision decision) {
    switch (decision) {
      case UpdateDecision::GiveUp:
      case UpdateDecision::StartCurrent:
        return;
      case UpdateDecision::KeepTime:
        keepTime();
        return;
      case UpdateDecision::Download:
        installRelease(
            {url_, *facts_.announced, *facts_.offered, [this] { return recheckAfterMismatch(); }},
            program_, key(), facts_.programExists, facts_.kept.has_value(), notes_);
        return;
    }
  }

  // The downloaded bytes do not match the offered signature: a cache that ignores the request's
  // no-cache may have kept an older signature under this release's URL. The server is asked once
  // more past any cache (not again when the offered one came so), and the plan judges that
  // signature as it would have judged the first: only one it would download is taken, and only
  // when the bytes already downloaded match it.
  const CheckedSignature* recheckAfterMismatch() {
    if (facts_.rechecked) return nullptr;
    note(notes_, "signature", UpdateNote::RecheckMismatch,
         "the download does not match it: asking past any cache");
    UpdateFacts again = facts_;
    try {
      again.offered = fetchOffered(web::signatureRecheckUrl(url_, *facts_.announced));
    } catch (const std::exception&) {
      note(notes_, "signature", UpdateNote::RecheckFailed, failureText(std::current_exception()));
      return nullptr;
    }
    again.rechecked = true;
    const UpdatePlan plan = planUpdate(again);
    if (plan.failure) throwRefusal(*plan.failure);
    if (decisionOf(plan) != UpdateDecision::Download) return nullptr;
    // Kept apart from the facts: the installation still holds the offered one.
    rechecked_ = std::move(again.offered);
    return &*rechecked_;
  }

  // Only a download verified for the server's time gives the program that time: the same
  // release under a new time keeps its own, and the next launch asks again.
  void keepTime() {
    note(notes_, "update", UpdateNote::InstalledReleaseStays,
         "the server's signature is still the installed release's, under another time (the same "
         "program uploaded again, its signature not yet, or a cache); the installed program and "
         "its time stay as they are");
    // Proven now: the kept signature takes the program's time, so that the next launch need
    // not hash it again.
    if (facts_.installed == InstalledBytes::ProvenByDigest) {
      keepProvenSignature(program_, *facts_.kept, proven_, notes_);
    }
  }

  UpdateResult failed(Failure failure) {
    tellUser(failure);
    return {facts_.programExists ? UpdateOutcome::FailedKept : UpdateOutcome::FailedAbsent,
            UpdateDecision::GiveUp, std::move(failure), std::move(notes_)};
  }

  // The failures the user is told of before the outcome's own message.
  static void tellUser(const Failure& failure) {
    if (failure.reason == FailureReason(SignatureError::FutureTimestamp)) {
      platform::showInfoMessage(kClockText);
    } else if (failure.reason == FailureReason(UpdateReason::InUse)) {
      platform::showInfoMessage(kInUseText);
    } else if (failure.reason == FailureReason(UpdateReason::Busy)) {
      platform::showInfoMessage(kBusyText);
    } else if (failure.reason == FailureReason(UpdateReason::NotAFile) && failure.where) {
      platform::showInfoMessage(std::string(kNotAFileText) + platform::pathToUtf8(*failure.where));
    } else if (failure.reason == FailureReason(UpdateReason::DiskFull)) {
      platform::showInfoMessage(std::string(kDiskFullText) +
                                roomText(failure.neededBytes.value_or(kRoomSlackBytes)) +
                                kDiskFullTail);
    }
  }

  const std::string url_;
  const platform::Path program_;
  const platform::Path keptPath_;
  const std::string name_;
  const std::string_view trustedKey_;
  std::optional<PublicKey> key_;
  UpdateFacts facts_;
  platform::FileIdentity proven_;  // the program that was hashed, with ProvenByDigest
  std::vector<UpdateNote> notes_;
  std::optional<CheckedSignature> rechecked_;  // asked after a download that did not match
};

}  // namespace

UpdateResult UpdateFile(const std::string& url, const platform::Path& fileName,
                        std::string_view trustedKey,
                        const std::optional<platform::FileTime>& announced) {
  return UpdateFile(url, fileName, trustedKey, web::ModiTimeAnswer{announced, nullptr});
}

UpdateResult UpdateFile(const std::string& url, const platform::Path& fileName,
                        std::string_view trustedKey, const web::ModiTimeAnswer& head) {
  return ProgramUpdate(url, fileName, trustedKey, head).run();
}

}  // namespace tovu::update
