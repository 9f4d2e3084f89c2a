#pragma once
// The signature as the launcher judges it, check by check, with the launcher's own functions
// (update/Signature.h).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileTime.h"
#include "tools/check/Report.h"
#include "tools/check/TrustedKey.h"
#include "update/Signature.h"
#include "update/UpdateFileU.h"

namespace tovu::check {

// A signature that passed every check that needs no program: the launcher's own type.
using update::CheckedSignature;

// One line for the format, then one for each step of the launcher's check before the download
// as the check itself reports it (update::verifyWithoutFile); the timestamp's line also judges
// its value as a launcher does: not more than update::kClockSlackSeconds after the user's
// clock, for which this computer's stands in (a FAIL line; the signature is still returned, for
// the plan to judge). nullopt when another step fails.
std::optional<CheckedSignature> judgeSignature(std::string text, const TrustedKey& key,
                                               Report& report);

// The signature kept beside `programUtf8`, read as the launcher reads it: one that is
// unreadable, malformed or fails a check counts as none (a warn line says so).
std::optional<CheckedSignature> keptSignature(const std::string& programUtf8, const TrustedKey& key,
                                              Report& report);

// Whether `digest` is the digest the signature covers; a line under `subject`.
bool judgeDigest(std::string_view subject, const TrustedKey& key, const CheckedSignature& signature,
                 const update::Blake2b512Digest& digest, Report& report);

// The digest of a local file; nullopt, with a FAIL line, when it cannot be read.
std::optional<update::Blake2b512Digest> digestOfFile(std::string_view subject,
                                                     const std::string& pathUtf8, Report& report);

}  // namespace tovu::check
