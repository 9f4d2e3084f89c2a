#pragma once
// What the launcher asks of the network, asked the same way and reported line by line: the
// probe page, the HEAD, the signature and the program.

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "platform/FileTime.h"
#include "tools/check/Report.h"
#include "update/Signature.h"
#include "update/UpdateFileU.h"
#include "web/SignatureFetch.h"

namespace tovu::check {

// Whether the probe page arrived whole within the launcher's limits and holds the marker.
bool checkProbe(const std::string& url, Report& report);

struct HeadOutcome {
  bool answered = false;                           // an HTTP response came, whatever it said
  std::optional<platform::FileTime> lastModified;  // the time the launcher takes from it
  std::optional<platform::FileTime> date;          // its Date: the server's clock
  std::int64_t contentLength = -1;                 // -1 when not announced
  std::exception_ptr failure;  // the request's failure, as a launcher's HEAD meets it
};
HeadOutcome checkHead(const std::string& url, Report& report);

// The HEAD asked again until kHeadSamples answers are in, each on a new connection: a FAIL line
// when they name other times or lengths than `first` (edges or mirrors out of step), with what
// each said, else an ok line.
void checkHeadsAgree(const std::string& url, const HeadOutcome& first, Report& report);

// The server's Date against this computer's clock: a warn line naming the server's clock when
// they are more than update::kClockSlackSeconds apart. Launchers go by their own clocks, never
// by a Date, so this refuses nothing.
void judgeServerClock(const std::optional<platform::FileTime>& date, Report& report);

// The signature as the launcher fetches it for the program the HEAD announced; where that
// answer is not newer than the program, also as the server itself answers past any cache (a
// FAIL line names a cache that answered from before the HEAD's time). nullopt, with a FAIL
// line, when it does not arrive.
struct SignatureFetch {
  web::FetchedSignature fetched;                 // the first answer: what a launcher goes by
  std::optional<web::FetchedSignature> recheck;  // the server's own, when it was asked
  bool olderThanProgram = false;  // the server's own signature file is older than the program
};
std::optional<SignatureFetch> checkSignatureFetch(
    const std::string& url, const std::optional<platform::FileTime>& announced, Report& report);

// The signature asked once more under a URL no cache has seen, as a launcher asks when the first
// answer is its installed release's; nullopt, with a FAIL line, when it does not arrive.
std::optional<web::FetchedSignature> checkRecheck(const std::string& url,
                                                  const platform::FileTime& announced,
                                                  Report& report);

// The program's bytes hashed as they arrive (nothing is written); nullopt when the launcher
// would fail the download, or when it goes on past `limit` or kMaxDownloadBytes (a launcher has
// neither: it downloads as long as bytes come). `announced`: the HEAD's time, which the GET must
// not contradict.
std::optional<update::Blake2b512Digest> checkDownload(
    const std::string& url, const std::optional<platform::FileTime>& announced,
    std::chrono::seconds limit, Report& report);

}  // namespace tovu::check
