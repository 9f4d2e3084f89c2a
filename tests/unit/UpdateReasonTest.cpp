// Reasons as values: every enum's to_string gives the enumerator's name, and a diagnostics
// line's reason begins with it whatever layer failed.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Deadlines.h"
#include "net/HttpError.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "platform/Tls.h"
#include "update/Signature.h"
#include "update/UpdateFileU.h"
#include "update/UpdateReason.h"
#include "update/UpdateResult.h"
#include "update/UpdateSteps.h"
#include "web/CallAspU.h"
#include "web/PageBody.h"

namespace {

using tovu::net::HttpErrorReason;
using tovu::platform::SocketFailure;
using tovu::platform::TlsFailure;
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
      {"HttpErrorReason",
       namesOf(HttpErrorReason::TlsDowngrade),
       {"BadUrl", "OverallTimeout", "Io", "TlsUntrusted", "TlsDowngrade"}},
      {"SignatureError",
       namesOf(SignatureError::CryptoLibrary),
       {"BadPublicKey", "KeyIdMismatch", "FutureTimestamp"}},
      {"UpdateReason",
       namesOf(UpdateReason::Unexpected),
       {"InUse", "OlderRelease", "SameTimestamp", "KeepSignature", "Unexpected"}},
      {"UpdateNote",
       namesOf(tovu::update::UpdateNote::RestoreSignature),
       {"KeptSignatureNone", "AskedPastCaches", "InstalledReleaseStays"}},
      {"UpdateQuestion",
       namesOf(tovu::update::UpdateQuestion::Recheck),
       {"LookAtFolder", "FetchRelease", "ProveInstalled", "Recheck"}},
      {"UpdateDecision",
       namesOf(tovu::update::UpdateDecision::Download),
       {"GiveUp", "StartCurrent", "KeepTime", "Download"}},
      {"WatchVerdict", namesOf(WatchVerdict::IdleLimit), {"Continue", "IdleLimit"}},
      {"SocketFailure", namesOf(SocketFailure::Io), {"NameLookup", "Timeout", "Io"}},
      {"PageFailure", namesOf(PageFailure::CutShort), {"BodyTooLarge", "CutShort"}},
      {"Limit",
       namesOf(tovu::net::Limit::Handshake),
       {"Overall", "Connect", "Idle", "Header", "Handshake"}},
      {"TlsFailure", namesOf(TlsFailure::Unavailable), {"Untrusted", "WrongName", "Unavailable"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::set<std::string> distinct(row.names.begin(), row.names.end());
    EXPECT_EQ(distinct.size(), row.names.size());
    for (const std::string& name : row.names) EXPECT_TRUE(isCamelCaseName(name)) << name;
    for (const std::string& name : row.spotChecks) EXPECT_TRUE(distinct.contains(name)) << name;
  }
}

// A name is one thing: no step of the plan, note of an update or reason of its end is named as
// another of them is (a diagnostics line shows notes and reasons by name).
TEST(Reasons, AStepANoteAndAReasonNeverShareAName) {
  std::set<std::string> seen;
  for (const auto& names :
       {namesOf(tovu::update::UpdateQuestion::Recheck),
        namesOf(tovu::update::UpdateDecision::Download),
        namesOf(tovu::update::UpdateNote::RestoreSignature), namesOf(UpdateReason::Unexpected)}) {
    for (const std::string& name : names) EXPECT_TRUE(seen.insert(name).second) << name;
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

#ifdef _WIN32
constexpr int kDiskFullCode = 112;  // ERROR_DISK_FULL
#else
constexpr int kDiskFullCode = ENOSPC;
#endif
constexpr int kOtherWriteCode = 5;  // EIO, ERROR_ACCESS_DENIED: a refusal that is no full disk

// What the HTTP client throws when its body sink fails: the sink's failure nested inside.
std::exception_ptr sinkFailure(const tovu::platform::SystemError& cause) {
  try {
    try {
      throw cause;
    } catch (const std::exception& e) {
      std::throw_with_nested(tovu::net::HttpError(HttpErrorReason::SinkFailed, e.what()));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// A full disk is DiskFull wherever it shows: the download's write (inside SinkFailed), a flush,
// the kept signature's write (inside KeepSignature); any other refusal keeps its own name.
TEST(Reasons, AFullDiskIsDiskFullWhereverItShows) {
  const tovu::platform::SystemError full("write x", kDiskFullCode);
  const tovu::platform::SystemError other("write x", kOtherWriteCode);
  std::exception_ptr keepFailure;
  try {
    try {
      throw full;
    } catch (const std::exception& e) {
      std::throw_with_nested(tovu::update::UpdateFailure(UpdateReason::KeepSignature, e.what()));
    }
  } catch (...) {
    keepFailure = std::current_exception();
  }
  struct Row {
    const char* name;
    std::exception_ptr failure;
    FailureReason reason;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"the download's write", sinkFailure(full), UpdateReason::DiskFull,
       std::string("DiskFull: SinkFailed: ") + full.what()},
      {"a flush", std::make_exception_ptr(full), UpdateReason::DiskFull,
       std::string("DiskFull: ") + full.what()},
      {"the kept signature's write", keepFailure, UpdateReason::DiskFull,
       std::string("DiskFull: KeepSignature: ") + full.what()},
      {"another refusal of the write", sinkFailure(other), HttpErrorReason::SinkFailed,
       std::string("SinkFailed: ") + other.what()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::update::Failure failure = tovu::update::failureOf(row.failure);
    EXPECT_EQ(failure.reason, row.reason) << failure.line();
    EXPECT_EQ(failure.line(), row.line);
    EXPECT_FALSE(failure.neededBytes.has_value());
  }
  const tovu::update::Failure counted =
      tovu::update::failureOf(std::make_exception_ptr(tovu::update::NoRoom(2700000, "needs")));
  EXPECT_EQ(counted.reason, FailureReason(UpdateReason::DiskFull));
  EXPECT_EQ(counted.neededBytes, std::optional<std::uint64_t>(2700000));
}

// The room the user is told of: MB of 2^20 bytes, rounded up to a tenth, never less than needed.
TEST(Reasons, TheRoomIsToldInTenthsOfAMegabyteRoundedUp) {
  const std::vector<std::pair<std::uint64_t, std::string>> rows = {
      {0, "0.0 MB"},       {1, "0.1 MB"},
      {104857, "0.1 MB"},  {104858, "0.2 MB"},
      {1048576, "1.0 MB"}, {1048577, "1.1 MB"},
      {2684921, "2.6 MB"}, {2726297, "2.6 MB"},
      {2726298, "2.7 MB"}, {1ULL << 40, "1048576.0 MB"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(tovu::update::roomText(bytes), text) << bytes;
  }
}

}  // namespace
