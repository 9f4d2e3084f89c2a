/*
 * Sorts a caught exception into a Failure and renders failures and notes as diagnostics text.
 * failureOf examines the exception twice: first for want of room anywhere in its chain, then by
 * type for the reason its layer carries. nameOf and line() turn that reason into "Name: detail".
 */
#include "update/UpdateResult.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace tovu::update {

std::string_view nameOf(const FailureReason& reason) {
  // Overload resolution picks to_string by the type held, so each type in FailureReason needs one.
  return std::visit([](auto value) { return to_string(value); }, reason);
}

std::string Failure::line() const { return platform::reasonLine(nameOf(reason), detail); }

namespace {

template <typename Error>
Failure withItsReason(const Error& e) {
  return {e.reason(), e.detail(), std::nullopt};
}

// Whether a refusal for want of room is `failure` or the cause it nests, at any depth.
bool foundNoRoom(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::SystemError& e) {
    if (e.diskFull()) return true;
    // An exception thrown with a nested cause can be a SystemError as well, and this handler then
    // takes it before the nested_exception one, so its cause must be followed here too.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    return nested && nested->nested_ptr() && foundNoRoom(nested->nested_ptr());
  } catch (const std::nested_exception& e) {
    return e.nested_ptr() && foundNoRoom(e.nested_ptr());
  } catch (...) {
    return false;
  }
}

}  // namespace

Failure failureOf(std::exception_ptr failure) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!failure) {
    return {UpdateReason::Unexpected, "no failure was handed on", std::nullopt};
  }
  // NoRoom is also an UpdateFailure: caught only by that handler below, it would lose neededBytes.
  try {
    std::rethrow_exception(failure);
  } catch (const NoRoom& e) {
    return {e.reason(), e.detail(), std::nullopt, e.neededBytes()};
  } catch (const std::exception& e) {
    // An HttpError that nests a disk-full SystemError becomes DiskFull with the outer error's
    // text. With no such cause, control leaves this try and the next one sorts the same exception.
    if (foundNoRoom(failure)) return {UpdateReason::DiskFull, e.what(), std::nullopt};
  } catch (...) {
  }
  try {
    std::rethrow_exception(failure);
  } catch (const UpdateFailure& e) {
    return withItsReason(e);
  } catch (const net::HttpError& e) {
    return withItsReason(e);
  } catch (const SignatureFailure& e) {
    return withItsReason(e);
  } catch (const platform::SocketError& e) {
    return withItsReason(e);
  } catch (const web::PageError& e) {
    return withItsReason(e);
  } catch (const platform::NotAFile& e) {
    return {UpdateReason::NotAFile, e.what(), e.path()};
  } catch (const platform::SystemError& e) {
    return {UpdateReason::FileSystem, e.what(), std::nullopt};
  } catch (const std::exception& e) {
    return {UpdateReason::Unexpected, e.what(), std::nullopt};
  } catch (...) {
    return {UpdateReason::Unexpected, "an exception of no known type", std::nullopt};
  }
}

std::string failureText(std::exception_ptr failure) { return failureOf(std::move(failure)).line(); }

bool UpdateResult::noted(UpdateNote note) const {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

void note(std::vector<UpdateNote>& notes, std::string_view subject, UpdateNote note,
          std::string_view detail) {
  platform::writeDiagnostic(subject, reasonText(note, detail));
  notes.push_back(note);
}

}  // namespace tovu::update
