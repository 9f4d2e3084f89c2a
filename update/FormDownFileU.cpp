/*
 * Runs one download in a modal dialog. DownFile puts the URL and file name into the globals, shows
 * the form and returns DownResult once it has closed. Showing the form clears the way for the file
 * and arms a timer; its tick takes or claims the output file and runs the transfer, during which
 * the client's callbacks write the pieces and redraw the progress. The outcome travels through
 * DownResult and the failure itself through the request's pointer. Since the globals are shared,
 * only one download may run at a time.
 */
#include "update/FormDownFileU.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/SystemError.h"
#include "update/Limits.h"
#include "update/UpdateReason.h"
#include "update/UpdateResult.h"
#include "web/RequestProfiles.h"

namespace tovu::update {

std::string DownUrl;
platform::Path DownFileName;
DownOutcome DownResult = DownOutcome::Failed;
bool DownCancelled = false;

namespace {

constexpr char kCaption[] = "发现更新文件";
constexpr char kLabelText[] = "发现可更新的文件，正在下载…………";
constexpr char kCancelCaption[] = "取\u3000消";
constexpr char kConnectingText[] = "正在连接...";
constexpr char kCannotDeleteText[] = "目标文件已存在，并且无法删除！";
constexpr char kFailedText[] = "下载失败！";
constexpr char kCannotCreatePrefix[] = "无法创建临时文件：";

std::string receivedText(std::int64_t count) {
  char buffer[64];
  // The cast matches %lld on platforms where std::int64_t is a plain long.
  std::snprintf(buffer, sizeof buffer, "已下载 %lld 字节", static_cast<long long>(count));
  return buffer;
}

}  // namespace

TFormDownFileForm::TFormDownFileForm(DownRequest request)
    : form_(platform::FormLayout{.caption = kCaption, .clientWidth = 436, .clientHeight = 107}),
      Label1(form_.addLabel({8, 16, 196, 14}, kLabelText, /*autoSize=*/true)),
      StateLbl(form_.addLabel({248, 16, 4, 14}, "", /*autoSize=*/true)),
      PB(form_.addProgressBar({8, 40, 417, 25})),
      CancelBtn(form_.addButton(
          {168, 72, 75, 25}, kCancelCaption, [this] { CancelBtnClick(); },
          /*isCancel=*/true)),
      TimStart(kDownloadStartDelay, [this] { TimStartTimer(); }),
      request_(std::move(request)) {
  // There is nothing to abort until TimStartTimer has a file; it enables the button just for the
  // transfer.
  form_.setEnabled(CancelBtn, false);
  form_.setOnShow([this] { FormShow(); });
  form_.setOnCloseQuery([this] { return FormCloseQuery(); });
  HttpCli.profile = web::kDownloadProfile;
  HttpCli.onDocBegin = [this] { HttpCliDocBegin(); };
  HttpCli.onDocData = [this] { HttpCliDocData(); };
}

void TFormDownFileForm::ShowModal() { form_.showModal(); }

void TFormDownFileForm::FormShow() {
  // A caller's claimed file is the download's own: nothing to remove.
  if (request_.keepOpen) {
    TimStart.setEnabled(true);
    return;
  }
  if (platform::fileExists(DownFileName)) platform::deleteFile(DownFileName);
  // The second look decides, not deleteFile's result: whatever the reason, a file still there ends
  // the download. DownResult is still the Failed that DownFile set.
  if (platform::fileExists(DownFileName)) {
    const UpdateFailure failure(UpdateReason::CannotDelete, "the earlier download");
    platform::writeDiagnostic("download", failure.what());
    handBack(std::make_exception_ptr(failure));
    platform::showMessage(kCannotDeleteText);
    form_.postClose();
    return;
  }
  TimStart.setEnabled(true);
}

void TFormDownFileForm::TimStartTimer() {
  // Turned off first, so that no further tick can start a second transfer while this one runs.
  TimStart.setEnabled(false);
  DownResult = DownOutcome::Failed;
  DownCancelled = false;
  try {
    if (request_.keepOpen) {
      bodyFile_ = std::move(*request_.keepOpen);
      // A moved-from optional still counts as filled, so it is emptied by hand; the dialog owns
      // the file until the swap below.
      request_.keepOpen->reset();
    } else {
      bodyFile_ = platform::OutputFile::claim(DownFileName, /*program=*/true);
    }
  } catch (const platform::SystemError& e) {
    // Without a file there is nothing to transfer: say why and close, rather than leave a
    // dialog open that does nothing.
    reportCannotCreate(e);
    handBack(std::make_exception_ptr(UpdateFailure(UpdateReason::CannotCreate, e.what())));
    form_.postClose();
    return;
  }
  form_.setEnabled(CancelBtn, true);
  transferring_ = true;
  transfer();
  // Must come before postClose, as FormCloseQuery refuses to close while it is set.
  transferring_ = false;
  // Returns the file to the caller still open, after a failed or cancelled transfer too. Without
  // keepOpen the reset below lets go of it.
  if (request_.keepOpen) request_.keepOpen->swap(bodyFile_);
  bodyFile_.reset();
  form_.setEnabled(CancelBtn, false);
  form_.postClose();
}

void TFormDownFileForm::transfer() {
  try {
    HttpCli.url = DownUrl;
    HttpCli.bodySink = [this](std::span<const char> piece) {
      // Written first, so the observer never sees a piece whose write threw.
      bodyFile_->write(piece);
      if (request_.observer) request_.observer(piece);
    };
    form_.setText(StateLbl, kConnectingText);
    HttpCli.get();
    // The last piece may have been drawn before its time; show the final count and bar.
    lastDrawn_ = {};
    showProgress();
    // Inside the try, so a failed flush or close counts as a failed download; Complete is set only
    // after both.
    bodyFile_->flushToDisk();
    if (!request_.keepOpen) bodyFile_->close();
    DownResult = DownOutcome::Complete;
  } catch (...) {
    // The flag is read only when something threw: a click that comes too late to stop the transfer
    // still ends as Complete. A cancel shows no message and hands back no failure.
    if (DownCancelled) {
      platform::writeDiagnostic("download", reasonText(UpdateReason::Cancelled, ""));
      DownResult = DownOutcome::Cancelled;
    } else {
      const std::exception_ptr failure = std::current_exception();
      platform::writeDiagnostic("download", failureText(failure));
      handBack(failure);
      platform::showMessage(kFailedText);
    }
  }
}

void TFormDownFileForm::handBack(std::exception_ptr failure) {
  // The pointer is optional; a caller that passed none learns only the DownOutcome.
  if (request_.failure) *request_.failure = std::move(failure);
}

void TFormDownFileForm::HttpCliDocBegin() {
  if (request_.checkResponse) request_.checkResponse(HttpCli);
  form_.setProgressRange(PB, HttpCli.contentLength());
  form_.setProgressPosition(PB, 0);
}

void TFormDownFileForm::HttpCliDocData() { showProgress(); }

void TFormDownFileForm::showProgress() {
  const auto now = platform::Clock::now();
  // Limits redrawing to one per interval. A skipped call loses nothing, because the count is a
  // running total and transfer() resets lastDrawn_ to force the final one.
  if (now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  form_.setText(StateLbl, receivedText(HttpCli.receivedCount()));
  form_.setProgressPosition(PB, HttpCli.receivedCount());
}

void TFormDownFileForm::CancelBtnClick() {
  // Set before abort(), so that the catch in transfer() finds it and takes the broken-off request
  // for a cancel.
  DownCancelled = true;
  HttpCli.abort();
}

bool TFormDownFileForm::FormCloseQuery() {
  // Closing with the close box does not stop a transfer: the dialog goes when it has ended.
  return !transferring_;
}

// The user reads the system's own words, in the system's language; the operation and the path
// are for the diagnostics, not for the user.
void reportCannotCreate(const platform::SystemError& failure) {
  platform::writeDiagnostic("download", reasonText(UpdateReason::CannotCreate, failure.what()));
  platform::showMessage(std::string(kCannotCreatePrefix) + failure.reason());
}

DownOutcome DownFile(const std::string& url, const platform::Path& fileName, DownRequest request) {
  DownUrl = url;
  DownFileName = fileName;
  DownResult = DownOutcome::Failed;  // a dialog that closes before its transfer reports a failure
  {
    TFormDownFileForm form(std::move(request));
    form.ShowModal();
  }
  return DownResult;
}

}  // namespace tovu::update
