#pragma once
// What the launcher asks of the network, asked the same way and reported line by line: the
// probe page, the HEAD, the signature and the program.

#include <optional>
#include <string>

#include "platform/FileTime.h"
#include "tools/check/Report.h"
#include "update/Signature.h"
#include "update/UpdateFileU.h"

namespace tovu::check {

// Whether the probe page arrived whole within the launcher's limits and holds the marker.
bool checkProbe(const std::string& url, Report& report);

struct HeadOutcome {
  bool answered = false;                           // an HTTP response came, whatever it said
  std::optional<platform::FileTime> lastModified;  // the time the launcher takes from it
};
HeadOutcome checkHead(const std::string& url, Report& report);

// The signature as the launcher fetches it for the program the HEAD announced; where that
// answer is not newer than the program, also as the server itself answers past any cache (a
// FAIL line names a cache that answered from before the HEAD's time). nullopt, with a FAIL
// line, when it does not arrive.
struct SignatureFetch {
  update::FetchedSignature fetched;  // what a launcher goes by in the end
  bool olderThanProgram = false;     // the server's own signature file is older than the program
};
std::optional<SignatureFetch> checkSignatureFetch(
    const std::string& url, const std::optional<platform::FileTime>& announced, Report& report);

// The program's bytes hashed as they arrive (nothing is written); nullopt when the launcher
// would fail the download. `announced`: the HEAD's time, which the GET must not contradict.
std::optional<update::Blake2b512Digest> checkDownload(
    const std::string& url, const std::optional<platform::FileTime>& announced, Report& report);

}  // namespace tovu::check
