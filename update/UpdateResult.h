#pragma once
// What one update did and why: its outcome, the decision it ended with, and for an update that did
// not go through the reason that ended it, of whichever layer, with its detail.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/HttpError.h"
#include "platform/Path.h"
#include "platform/Socket.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "update/UpdateSteps.h"
#include "web/PageBody.h"

namespace tovu::update {

// Update outcome; the values are the ones UpdateFile has always returned.
enum class UpdateOutcome {
  Current = 0,       // already current, or just replaced
  FailedKept = 1,    // not updated; a local file existed
  FailedAbsent = 2,  // not updated; there was no local file
};

// The reason that ended an update that did not go through: the update layer's own, the
// network's, the signature's, or the socket's and the page's where one of theirs reaches it.
using FailureReason = std::variant<UpdateReason, net::HttpErrorReason, SignatureError,
                                   platform::SocketFailure, web::PageFailure>;

// The reason's name, as a diagnostics line begins with it.
std::string_view nameOf(const FailureReason& reason);

// A failure as an update's result carries it.
struct Failure {
  FailureReason reason = UpdateReason::Unexpected;
  std::string detail;                   // what was expected and what was found
  std::optional<platform::Path> where;  // the name it is about, when the user is shown it
  std::optional<std::uint64_t> neededBytes =
      std::nullopt;  // DiskFull: the room the update needs, when known
  // "Name: detail", the diagnostics line's reason.
  std::string line() const;
};

// The one classifier of a failure, wherever it is caught (the dialog, the update, the launcher):
// a full volume or quota anywhere in the failure (itself or the cause it nests, such as the
// SinkFailed of a write that found no room) as DiskFull, an error of any layer that carries a
// reason (NamedError, DetailError) with that reason, a name that holds no file as NotAFile
// with the name, another system error as FileSystem, anything else as Unexpected.
Failure failureOf(std::exception_ptr failure);
// Its diagnostics line's reason, "Name: detail": failureOf(failure).line().
std::string failureText(std::exception_ptr failure);

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::Current;
  UpdateDecision decision = UpdateDecision::StartCurrent;  // how it ended
  std::optional<Failure> failure;                          // set exactly when it did not go through
  std::vector<UpdateNote> notes;                           // in the order they were met
  bool noted(UpdateNote note) const;
};

// Writes `note` as a diagnostics line under `subject` and adds it to `notes`.
void note(std::vector<UpdateNote>& notes, std::string_view subject, UpdateNote note,
          std::string_view detail);

}  // namespace tovu::update
