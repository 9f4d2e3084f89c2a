#include "update/UpdateResult.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace tovu::update {

std::string_view nameOf(const FailureReason& reason) {
  return std::visit([](auto value) { return to_string(value); }, reason);
}

std::string Failure::line() const { return platform::reasonLine(nameOf(reason), detail); }

Failure currentFailure() {
  try {
    throw;
  } catch (const UpdateFailure& e) {
    return {e.reason(), e.detail(), std::nullopt};
  } catch (const net::HttpError& e) {
    return {e.reason(), e.detail(), std::nullopt};
  } catch (const SignatureFailure& e) {
    return {e.reason(), e.detail(), std::nullopt};
  } catch (const platform::NotAFile& e) {
    return {UpdateReason::NotAFile, e.what(), e.path()};
  } catch (const platform::SystemError& e) {
    return {UpdateReason::FileSystem, e.what(), std::nullopt};
  } catch (const std::exception& e) {
    return {UpdateReason::Unexpected, e.what(), std::nullopt};
  }
}

bool UpdateResult::noted(UpdateNote note) const {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

void note(std::vector<UpdateNote>& notes, std::string_view subject, UpdateNote note,
          std::string_view detail) {
  platform::writeDiagnostic(subject, reasonText(note, detail));
  notes.push_back(note);
}

}  // namespace tovu::update
