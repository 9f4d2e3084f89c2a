#pragma once
// When the file behind a URL was last changed, asked of its server with one HEAD request.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "platform/FileTime.h"

namespace tovu::web {

struct ModiTimeAnswer;

// The HEAD of `url`, asked when constructed: every wait of the event loop carries it on (also a
// wait for another request); destroying it abandons it. GetUrlModiTime takes its answer.
class ModiTimeRequest {
 public:
  explicit ModiTimeRequest(const std::string& url);

 private:
  friend ModiTimeAnswer answerOf(ModiTimeRequest&& asked);
  net::HttpClient client_;
};

// What the HEAD said: the server's time, or why it gave none.
struct ModiTimeAnswer {
  std::optional<platform::FileTime> time;  // its Last-Modified time (UTC)
  // Why the request failed (connection, TLS, error status, a limit...), as thrown: the update's
  // result names this reason. Null with a time, and for an answer without a usable time.
  std::exception_ptr failure;
};

// Waits until `asked` is answered, which uses it up; without a time its reason is written to the
// diagnostics (a HEAD line).
ModiTimeAnswer answerOf(ModiTimeRequest&& asked);

// Waits until `asked` is answered, which uses it up: the server's Last-Modified time (UTC);
// nullopt on any failure (connection, error status, no Last-Modified line, a line that is not a
// valid HTTP date), its reason written to the diagnostics. answerOf's time.
std::optional<platform::FileTime> GetUrlModiTime(ModiTimeRequest&& asked);

// Sets `client` up for the HEAD of `url` as GetUrlModiTime sends it, under the overall limit
// kMaxHeadTime (the maker's check sends the same request).
void setUpHeadRequest(net::HttpClient& client, const std::string& url);

// The field GetUrlModiTime takes the time from. Field names are matched in any case, and the
// blanks and tabs after the colon are optional (RFC 9110 sections 5.1 and 5.6.3): proxies such as
// HAProxy write names in lower case.
inline constexpr char kLastModifiedName[] = "Last-Modified";

// The value of the Last-Modified line GetUrlModiTime's search takes from a response (status line
// first): of the first line that names the field (in any case) and has a value, the value
// without the blanks and tabs around it, not yet read as a date; nullopt without one. Throws only
// when the search itself cannot run.
std::optional<std::string> lastModifiedValue(const std::vector<std::string>& headerLines);

// The time of the Last-Modified line of a response (status line first), found and read as
// GetUrlModiTime does; nullopt without one or when it is not a valid HTTP date. Throws only
// when the search itself cannot run.
std::optional<platform::FileTime> lastModifiedOf(const std::vector<std::string>& headerLines);

}  // namespace tovu::web
