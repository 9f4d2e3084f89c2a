// Reasons as values: every enum's to_string gives the enumerator's name, and a diagnostics
// line's reason begins with it whatever layer failed.

#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/Deadlines.h"
#include "net/HttpError.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "update/UpdateResult.h"
#include "web/CallAspU.h"
#include "web/PageBody.h"

namespace {

using tovu::net::HttpErrorReason;
using tovu::platform::SocketFailure;
using tovu::update::FailureReason;
using tovu::update::SignatureError;
using tovu::update::UpdateReason;
using tovu::web::PageFailure;
using tovu::web::WatchVerdict;

bool isCamelCaseName(std::string_view name) {
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Each enum from its first enumerator to its last, by value.
template <typename Enum>
std::vector<std::string> namesOf(Enum last) {
  std::vector<std::string> names;
  for (int i = 0; i <= static_cast<int>(last); ++i) {
    names.emplace_back(to_string(static_cast<Enum>(i)));
  }
  return names;
}

TEST(Reasons, EveryEnumNamesItsValuesInOneStyle) {
  struct Row {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> spotChecks;  // names that must be among them
  };
  const std::vector<Row> rows = {
      {"HttpErrorReason", namesOf(HttpErrorReason::Io), {"BadUrl", "OverallTimeout", "Io"}},
      {"SignatureError",
       namesOf(SignatureError::CryptoLibrary),
       {"BadPublicKey", "KeyIdMismatch", "FutureTimestamp"}},
      {"UpdateReason",
       namesOf(UpdateReason::Unexpected),
       {"InUse", "OlderRelease", "SameTimestamp", "KeepSignature", "Unexpected"}},
      {"UpdateNote",
       namesOf(tovu::update::UpdateNote::RestoreSignature),
       {"KeptSignatureNone", "Recheck", "KeepTime"}},
      {"WatchVerdict", namesOf(WatchVerdict::IdleLimit), {"Continue", "IdleLimit"}},
      {"SocketFailure", namesOf(SocketFailure::Io), {"NameLookup", "Timeout", "Io"}},
      {"PageFailure", namesOf(PageFailure::CutShort), {"BodyTooLarge", "CutShort"}},
      {"Limit", namesOf(tovu::net::Limit::Header), {"Overall", "Connect", "Idle", "Header"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::set<std::string> distinct(row.names.begin(), row.names.end());
    EXPECT_EQ(distinct.size(), row.names.size());
    for (const std::string& name : row.names) EXPECT_TRUE(isCamelCaseName(name)) << name;
    for (const std::string& name : row.spotChecks) EXPECT_TRUE(distinct.contains(name)) << name;
  }
}

template <typename Error>
std::string failureText(const Error& error) {
  return tovu::update::failureText(std::make_exception_ptr(error));
}

TEST(Reasons, ADiagnosticsReasonBeginsWithItsName) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const tovu::platform::SystemError system("open x", 2);
  const std::vector<Row> rows = {
      {"an update decision",
       failureText(
           tovu::update::UpdateFailure(UpdateReason::OlderRelease, "signed at 1, installed 2")),
       "OlderRelease: signed at 1, installed 2"},
      {"a signature's",
       failureText(tovu::update::SignatureFailure(SignatureError::BadSignature, "does not match")),
       "BadSignature: does not match"},
      {"the network's",
       failureText(tovu::net::HttpError(HttpErrorReason::ClosedEarly, "at 3 bytes")),
       "ClosedEarly: at 3 bytes"},
      {"a reason within a reason",
       tovu::update::reasonText(
           tovu::update::UpdateNote::KeptSignatureNone,
           failureText(tovu::update::SignatureFailure(SignatureError::BadFormat, "x"))),
       "KeptSignatureNone: BadFormat: x"},
      {"a reason without detail", tovu::update::reasonText(UpdateReason::Cancelled, ""),
       "Cancelled"},
      {"a socket's, whose text is its detail alone",
       failureText(tovu::platform::SocketError(SocketFailure::Connect, "refused")),
       "Connect: refused"},
      {"a page's, whose text is its detail alone",
       failureText(tovu::web::PageError(PageFailure::NotGzip, "not gzip")), "NotGzip: not gzip"},
      {"a system error", failureText(system), std::string("FileSystem: ") + system.what()},
      {"a name that holds no file",
       failureText(tovu::platform::NotAFile("open x", 2, tovu::platform::Path())),
       std::string("NotAFile: ") + tovu::platform::SystemError("open x", 2).what()},
      {"anything else", failureText(std::length_error("too long")), "Unexpected: too long"},
      {"not even a std::exception", failureText(42), "Unexpected: an exception of no known type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.text, row.expected);
  }
}

// One classifier: the reason as a value is the one its line names, whatever layer threw it.
TEST(Reasons, TheFailureIsTheValueItsLineNames) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    FailureReason reason;
  };
  const std::vector<Row> rows = {
      {"update", std::make_exception_ptr(tovu::update::UpdateFailure(UpdateReason::Busy, "held")),
       UpdateReason::Busy},
      {"network",
       std::make_exception_ptr(tovu::net::HttpError(HttpErrorReason::IdleTimeout, "30 s")),
       HttpErrorReason::IdleTimeout},
      {"signature",
       std::make_exception_ptr(
           tovu::update::SignatureFailure(SignatureError::WrongFileName, "other")),
       SignatureError::WrongFileName},
      {"socket", std::make_exception_ptr(tovu::platform::SocketError(SocketFailure::Io, "reset")),
       SocketFailure::Io},
      {"page", std::make_exception_ptr(tovu::web::PageError(PageFailure::CutShort, "short")),
       PageFailure::CutShort},
      {"not a file",
       std::make_exception_ptr(tovu::platform::NotAFile("open x", 2, tovu::platform::Path())),
       UpdateReason::NotAFile},
      {"system", std::make_exception_ptr(tovu::platform::SystemError("open x", 2)),
       UpdateReason::FileSystem},
      {"other", std::make_exception_ptr(std::length_error("x")), UpdateReason::Unexpected},
      {"none", nullptr, UpdateReason::Unexpected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::Failure failure = tovu::update::failureOf(row.failure);
    EXPECT_EQ(failure.reason, row.reason) << failure.line();
    EXPECT_TRUE(failure.line().starts_with(tovu::update::nameOf(row.reason))) << failure.line();
  }
}

}  // namespace
