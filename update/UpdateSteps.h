#pragma once
// The plan's steps (update/UpdatePlan.h): a question that gathers a further fact, or the
// decision that ends the update. A switch over either names every value and has no default, so
// that a value added here and missed there fails the build (-Wswitch, warnings as errors).
// Apart from the plan's header only because an update's result (UpdateResult.h, which the plan
// includes for its failure) carries the decision it ended with.

#include <variant>

#include "platform/NamedError.h"

namespace tovu::update {

// What the plan asks before it can decide; UpdateFile and the maker's check answer each.
enum class UpdateQuestion {
  LookAtFolder,    // whether the program is in use and the launcher's names hold files
  FetchRelease,    // the release's signature, the kept one and this computer's clock
  ProveInstalled,  // whether the installed bytes are the kept signature's release
  Recheck,         // the signature once more under a URL no cache has seen
};

constexpr auto nameTable(UpdateQuestion) {
  using enum UpdateQuestion;
  return std::to_array<platform::Named<UpdateQuestion>>({
      {LookAtFolder, "LookAtFolder"},
      {FetchRelease, "FetchRelease"},
      {ProveInstalled, "ProveInstalled"},
      {Recheck, "Recheck"},
  });
}

// How the update ends.
enum class UpdateDecision {
  GiveUp,        // the update does not go through
  StartCurrent,  // the program has the server's time: nothing to do
  KeepTime,      // the installed release is the server's: it and its time stay
  Download,      // download, prove, put in place and stamp the release
};

constexpr auto nameTable(UpdateDecision) {
  using enum UpdateDecision;
  return std::to_array<platform::Named<UpdateDecision>>({
      {GiveUp, "GiveUp"},
      {StartCurrent, "StartCurrent"},
      {KeepTime, "KeepTime"},
      {Download, "Download"},
  });
}

using platform::to_string;

// A step of the plan: either a question or a decision.
using UpdateStep = std::variant<UpdateQuestion, UpdateDecision>;

}  // namespace tovu::update
