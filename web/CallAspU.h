#pragma once
// Fetches a web page by GET and returns its body, gzip-decoded when so labelled, giving up once
// no body data has arrived for a number of seconds.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/HttpClient.h"
#include "platform/EventLoop.h"
#include "platform/NamedError.h"
#include "platform/Timer.h"
#include "web/Limits.h"

namespace tovu::web {

class PageBody;

// What the watchdog says after a look at the time it is told.
enum class WatchVerdict {
  Continue,   // within its limit
  IdleLimit,  // FLimitSecs whole seconds without body data: abort the request
};

constexpr auto nameTable(WatchVerdict) {
  using enum WatchVerdict;
  return std::to_array<platform::Named<WatchVerdict>>({
      {Continue, "Continue"},
      {IdleLimit, "IdleLimit"},
  });
}
using platform::to_string;

// Watches one request: aborts it when `FLimitSecs` whole seconds pass without body data. Its
// overall limit (kMaxFetchTime) is the HTTP client's, whatever the watchdog counts.
class TDF {
 public:
  TDF();
  ~TDF();
  TDF(const TDF&) = delete;
  TDF& operator=(const TDF&) = delete;

  // True when the whole body was received; `content` then holds it, decoded when its
  // Content-Encoding value is exactly "gzip". False on any failure, `content` then empty. The
  // loop's waits carry the fetch on beside any other started request. With a `marker`, the fetch
  // also ends with success as soon as the body (decoded, when gzip) holds the marker, searched as
  // the pieces arrive; the page is then judged on its bytes up to the marker's end alone, however
  // they were cut into pieces (see PageBody): what follows in the same piece is not read, as a
  // later piece is not, and `content` holds the body up to the marker's end.
  bool DoFetch(net::HttpClient& cli, const std::string& url, std::string& content, int limitSecs,
               std::string_view marker = {});

  // Each second: looks at the time, and aborts the request at the limit.
  void TimerTick();
  // Each piece of body data starts the count afresh.
  void DocData();

  // The watchdog itself, told the time and saying what to do; it neither waits nor acts.
  // DoFetch starts it; tests start it alone. The looks come once a second from the start or the
  // last body data, a little early or late: the idle time counts in whole seconds, to the nearest.
  void startWatch(int limitSecs, platform::Clock::time_point now);
  WatchVerdict tick(platform::Clock::time_point now);
  WatchVerdict data(platform::Clock::time_point now);
  // What the watchdog said last: IdleLimit when it ended the fetch.
  WatchVerdict verdict() const { return verdict_; }

 private:
  // DoFetch's halves: Begin starts the request and returns, End waits until it has ended.
  void Begin(net::HttpClient& cli, const std::string& url, int limitSecs, std::string_view marker);
  bool End(std::string& content);
  void takePiece(std::string_view piece);

  std::unique_ptr<platform::Timer> FTimer;  // exists only while a fetch runs
  std::int32_t FIdleSecs = 0;   // whole seconds since the request began or the last body data
  std::int32_t FLimitSecs = 0;  // the idle limit in seconds
  platform::Clock::time_point FLastDataAt{};  // the start, or the last body data
  net::HttpClient* FHttpCli = nullptr;        // the watched client; not owned
  WatchVerdict verdict_ = WatchVerdict::Continue;
  std::string abortReason_;         // which limit ended the request, when one did
  std::string marker_;              // ends the fetch once in the body; empty: none
  std::unique_ptr<PageBody> page_;  // once the body begins
};

// One client and one TDF for one fetch; true when the whole body arrived, or the body up to the
// marker's end (see TDF::DoFetch).
// `onRequestSent`: the client's, run once the request has gone out (net::HttpClient).
bool CallAsp(const std::string& url, std::string& content, int limitSecs,
             std::string_view marker = {}, std::function<void()> onRequestSent = {});

}  // namespace tovu::web
