#pragma once
// The download dialog: fetches one URL into one file while a small modal dialog shows a progress
// bar, the bytes received so far and a cancel button, and reports how the download ended.

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "net/HttpClient.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Form.h"
#include "platform/Path.h"
#include "platform/SystemError.h"
#include "platform/Timer.h"

namespace tovu::update {

// Download outcome; the values are the ones the dialog has always reported.
enum class DownOutcome { Failed = 0 /* or not started */, Complete = 1, Cancelled = 2 };

// Shared by DownFile and the dialog's handlers; one download at a time.
extern std::string DownUrl;
extern platform::Path DownFileName;
extern DownOutcome DownResult;
extern bool DownCancelled;

// Sees every body byte as it is written, so a caller can hash the file while it arrives.
using DownObserver = std::function<void(std::span<const char>)>;
// Looks at the final response once its header is in, before any body byte is written; throwing
// fails the download ("下载失败！").
using ResponseCheck = std::function<void(const net::HttpClient&)>;

// What a caller that puts the download in place asks beyond the dialog's own work.
struct DownRequest {
  DownObserver observer;
  ResponseCheck checkResponse;
  // The download's file, already claimed by the caller (OutputFile::claim): the dialog writes the
  // body into it and hands it back here, still open (flushed when the download completed), so
  // that nothing can change it before the caller has put it in place or discarded it. Null: the
  // dialog claims the file itself and closes it.
  std::optional<platform::OutputFile>* keepOpen = nullptr;
  // Where the dialog hands back why a download failed (the GET's failure, the file's), beside
  // the outcome it returns, so that the caller's result names the real reason. Null: not asked.
  std::exception_ptr* failure = nullptr;
};

// Tells the user that the download's file cannot be made, with the system's reason (the dialog's
// own words, for a caller that claims the file before the dialog).
void reportCannotCreate(const platform::SystemError& failure);

// Runs the dialog and returns DownResult.
DownOutcome DownFile(const std::string& url, const platform::Path& fileName,
                     DownRequest request = {});

class TFormDownFileForm {
 public:
  explicit TFormDownFileForm(DownRequest request);
  TFormDownFileForm(const TFormDownFileForm&) = delete;
  TFormDownFileForm& operator=(const TFormDownFileForm&) = delete;

  void ShowModal();

  // Handlers, named after their component and event.
  void FormShow();
  void TimStartTimer();
  void HttpCliDocBegin();
  void HttpCliDocData();
  void CancelBtnClick();
  bool FormCloseQuery();

  // The status text as last shown (diagnostics and tests).
  std::string stateText() const { return form_.text(StateLbl); }

 private:
  void transfer();
  void showProgress();
  void handBack(std::exception_ptr failure);

  platform::Form form_;
  platform::Form::ControlId Label1;
  platform::Form::ControlId StateLbl;
  platform::Form::ControlId PB;
  platform::Form::ControlId CancelBtn;
  platform::Timer TimStart;
  net::HttpClient HttpCli;
  DownRequest request_;
  std::optional<platform::OutputFile> bodyFile_;
  bool transferring_ = false;
  platform::Clock::time_point lastDrawn_{};
};

}  // namespace tovu::update
