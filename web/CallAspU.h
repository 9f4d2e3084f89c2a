#pragma once
// Fetches a web page by GET and returns its body, gzip-decoded when so labelled, giving up once
// no body data has arrived for a number of seconds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/HttpClient.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace tovu::web {

class GzipDecoder;

// Bytes of the body as received; a longer page fails the fetch.
inline constexpr std::size_t kMaxRawBodyBytes = 16 * 1024 * 1024;
// Bytes of a gzip body once decoded; more fails the fetch, so a decompression bomb cannot
// exhaust memory.
inline constexpr std::size_t kMaxDecodedBytes = 16 * 1024 * 1024;

// Seconds a fetch may take in all, lookup, connect, header and body, whatever the server sends:
// a page trickling in just under the idle limit must not keep the launcher waiting.
inline constexpr std::chrono::seconds kMaxFetchTime{30};

// Watches one request: aborts it when `FLimitSecs` whole seconds pass without body data, or
// once it has run for kMaxFetchTime.
class TDF {
 public:
  TDF();
  ~TDF();
  TDF(const TDF&) = delete;
  TDF& operator=(const TDF&) = delete;

  // True when the whole body was received; `content` then holds it, decoded when its
  // Content-Encoding value is exactly "gzip". False on any failure, `content` then empty.
  bool DoFetch(net::HttpClient& cli, const std::string& url, std::string& content, int limitSecs);

  // DoFetch in two halves, so that the loop's waits carry the fetch on beside other requests:
  // Begin starts it and returns. With a `marker`, the fetch also ends with success as soon as
  // the body (decoded, when gzip) holds the marker, searched as the pieces arrive.
  void Begin(net::HttpClient& cli, const std::string& url, int limitSecs,
             std::string_view marker = {});
  bool Done() const;
  // Waits until the fetch has ended: DoFetch's result, true also when the marker ended it;
  // `content` then holds the body as far as it was read.
  bool End(std::string& content);

  // Each second: counts, and aborts the request at the limit.
  void TimerTick();
  // Each piece of body data starts the count afresh.
  void DocData();

 private:
  // Aborts the request once it has run for kMaxFetchTime by `now`; true then.
  bool abortIfOverdue(platform::Clock::time_point now);
  void takePiece(std::string_view piece);
  void takeDecoded(std::string_view decoded);

  std::unique_ptr<platform::Timer> FTimer;  // exists only while a fetch runs
  std::int32_t FIdleSecs = 0;   // whole seconds since the request began or the last body data
  std::int32_t FLimitSecs = 0;  // the idle limit in seconds
  platform::Clock::time_point FStartedAt{};
  net::HttpClient* FHttpCli = nullptr;  // the watched client; not owned
  std::string abortReason_;             // which limit ended the request, when one did
  std::string marker_;                  // ends the fetch once in the body; empty: none
  std::string body_;                    // decoded as it arrives
  std::size_t rawBytes_ = 0;            // of the body as received
  std::unique_ptr<GzipDecoder> gzip_;   // when the body is labelled gzip
};

// One client and one TDF for one fetch, begun when constructed (see TDF::Begin).
class AspFetch {
 public:
  AspFetch(const std::string& url, int limitSecs, std::string_view marker = {});
  bool End(std::string& content) { return fetch_.End(content); }  // see TDF::End

 private:
  net::HttpClient cli_;
  TDF fetch_;
};

// One client and one TDF for one fetch; true when the whole body arrived (see TDF::DoFetch).
bool CallAsp(const std::string& url, std::string& content, int limitSecs);

}  // namespace tovu::web
