#pragma once
// What the launcher asks of the network, asked the same way and reported line by line: the
// probe page, the HEAD, the signature and the program.

#include <optional>
#include <string>

#include "platform/FileTime.h"
#include "tools/check/Report.h"
#include "update/Signature.h"

namespace tovu::check {

// Whether the probe page arrived whole within the launcher's limits and holds the marker.
bool checkProbe(const std::string& url, Report& report);

struct HeadOutcome {
  bool answered = false;                           // an HTTP response came, whatever it said
  std::optional<platform::FileTime> lastModified;  // the time the launcher takes from it
};
HeadOutcome checkHead(const std::string& url, Report& report);

// The signature's text as the launcher fetches it; nullopt, with a FAIL line, when it does not
// arrive.
std::optional<std::string> checkSignatureFetch(const std::string& url, Report& report);

// The program's bytes hashed as they arrive (nothing is written); nullopt when the launcher
// would fail the download. `announced`: the HEAD's time, which the GET must not contradict.
std::optional<update::Blake2b512Digest> checkDownload(
    const std::string& url, const std::optional<platform::FileTime>& announced, Report& report);

}  // namespace tovu::check
