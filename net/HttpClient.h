#pragma once
// Our HTTP/1.0 client (https://: the same requests inside TLS): a request started and then carried
// on by the UI thread's event loop, so that several requests progress in the same waits;
// synchronous Get and Head built on it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpError.h"
#include "net/Limits.h"

namespace tovu::net {

struct ResponseHead;

// Receives the body as it arrives. Throwing from it fails the request with SinkFailed, and the
// exception's text becomes the detail; the HttpError holds the sink's exception as its nested
// one (std::nested_exception).
using BodySink = std::function<void(std::span<const char>)>;

// A sink that appends the body to `text`, refusing (std::length_error, so SinkFailed) the piece
// that would take it past `limit` bytes.
BodySink cappedMemorySink(std::string& text, std::size_t limit);

// Where a profile's Host line stands: the client writes the URL's host (and port) after it.
inline constexpr std::string_view kHostLine = "Host: ";
inline constexpr std::size_t kMaxProfileLines = 6;

// What a request sends besides its method and target: its HTTP version and its header lines,
// each whole and in its place; empty places at the end send nothing. Its texts are constants
// (web/RequestProfiles.h): a request keeps only the views.
struct RequestProfile {
  std::string_view version;
  std::array<std::string_view, kMaxProfileLines> lines;
};

// The Host line alone.
inline constexpr RequestProfile kPlainProfile{"1.0", {kHostLine}};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Request settings.
  std::string url;
  RequestProfile profile = kPlainProfile;
  BodySink bodySink;  // null: the body is discarded

  // Network-layer limits (net/Limits.h says what each counts); tests shorten them.
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
  std::chrono::milliseconds handshakeTimeout = kTlsHandshakeTimeout;  // https:// only
  // From the start until the request has ended, lookup, connect, relocations and body included;
  // none: a download takes as long as its bytes need.
  std::optional<std::chrono::milliseconds> overallTimeout;

  // Events, run on the UI thread from within the request's waits.
  std::function<void()> onDocBegin;  // header of the final response read, its body begins
  std::function<void()> onDocData;   // a piece of the body was given to the sink
  // The request's bytes have all been handed to the socket (over https://: the TLS handshake's
  // first flight; again after each relocation): a request to start beside this one can wait for
  // it, so that a server that serves one connection at a time takes this one first.
  std::function<void()> onRequestSent;

  // Perform the request and wait for it to end. Throws HttpError.
  void get();
  void head();
  // Start the request and return at once: every wait of the event loop carries it on, whoever
  // waits. The settings are taken now. A failure is kept for wait(). A new start, or the
  // client's end, abandons a request still running (not from within its own handlers).
  void startGet();
  void startHead();
  // The started request has ended (or none was started).
  bool ended() const;
  // Serves the event loop until the started request has ended; throws its HttpError.
  void wait();
  // Makes the request fail with Aborted (callable from an event handler).
  void abort();
  // Ends the request as though its body ended here (callable from the body's handlers, for a
  // caller that has read all it wanted): success, unless the status is an error status.
  void complete();

  // Of the last response received.
  const std::vector<std::string>& headerLines() const { return headerLines_; }  // status line first
  const std::string& contentEncoding() const { return contentEncoding_; }
  std::int64_t contentLength() const { return contentLength_; }  // -1 when not announced
  std::int64_t receivedCount() const { return receivedCount_; }  // body bytes given to the sink
  int statusCode() const { return statusCode_; }
  // The URLs the last request was relocated to, in the order it followed them.
  const std::vector<std::string>& relocations() const { return relocations_; }

 private:
  class Exchange;
  void start(std::string_view method);
  void clearResult();
  void keepHead(const ResponseHead& head);
  // Gives a piece of the final response's body to the sink, counts it, runs onDocData.
  void deliver(std::string_view piece);

  std::vector<std::string> headerLines_;
  std::vector<std::string> relocations_;
  std::string contentEncoding_;
  std::int64_t contentLength_ = -1;
  std::int64_t receivedCount_ = 0;
  int statusCode_ = 0;
  std::unique_ptr<Exchange> exchange_;  // while a started request runs
  std::exception_ptr failure_;          // of the last request, when it failed
};

}  // namespace tovu::net
