// Reasons as values: every enum's to_string gives the enumerator's name, and a diagnostics
// line's reason begins with it whatever layer failed.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/Deadlines.h"
#include "net/HttpError.h"
#include "platform/SystemError.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "web/CallAspU.h"

namespace {

using tovu::net::HttpErrorReason;
using tovu::update::SignatureError;
using tovu::update::UpdateReason;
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

TEST(Reasons, ADiagnosticsReasonBeginsWithItsName) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"an update decision",
       tovu::update::reasonText(
           tovu::update::UpdateFailure(UpdateReason::OlderRelease, "signed at 1, installed 2")),
       "OlderRelease: signed at 1, installed 2"},
      {"a signature's",
       tovu::update::reasonText(
           tovu::update::SignatureFailure(SignatureError::BadSignature, "does not match")),
       "BadSignature: does not match"},
      {"the network's",
       tovu::update::reasonText(tovu::net::HttpError(HttpErrorReason::ClosedEarly, "at 3 bytes")),
       "ClosedEarly: at 3 bytes"},
      {"a reason within a reason",
       tovu::update::reasonText(tovu::update::UpdateNote::KeptSignatureNone,
                                tovu::update::reasonText(tovu::update::SignatureFailure(
                                    SignatureError::BadFormat, "x"))),
       "KeptSignatureNone: BadFormat: x"},
      {"a reason without detail", tovu::update::reasonText(UpdateReason::Cancelled, ""),
       "Cancelled"},
      {"anything else", tovu::update::reasonText(std::length_error("too long")),
       "Unexpected: too long"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.text, row.expected);
  }
  const tovu::platform::SystemError system("open x", 2);
  EXPECT_EQ(tovu::update::reasonText(system), std::string("FileSystem: ") + system.what());
}

}  // namespace
