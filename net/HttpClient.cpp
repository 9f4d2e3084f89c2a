#include "net/HttpClient.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "net/HttpResponse.h"
#include "net/Url.h"
#include "platform/EventLoop.h"
#include "platform/Socket.h"

namespace tovu::net {
namespace {

using platform::Clock;

std::string millis(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// HttpClient fails on these; 401 and 407 are answers the caller examines.
bool isErrorStatus(int status) { return status > 399 && status != 401 && status != 407; }

HttpErrorReason reasonOf(platform::SocketFailure failure) {
  switch (failure) {
    case platform::SocketFailure::NameLookup:
      return HttpErrorReason::NameLookup;
    case platform::SocketFailure::Connect:
      return HttpErrorReason::Connect;
    case platform::SocketFailure::Timeout:
      return HttpErrorReason::ConnectTimeout;
    case platform::SocketFailure::Io:
      break;
  }
  return HttpErrorReason::Io;
}

struct RequestSettings {
  std::string_view method;
  const std::string& version;
  const std::string& accept;
  const std::string& connection;
  const std::string& userAgent;
  bool noCache;
  bool cacheControl;
};

// Only the lines that are set, in this order; nothing else is sent.
std::string buildRequest(const RequestSettings& s, const HttpUrl& url) {
  std::string request;
  request.append(s.method).append(" ").append(url.target).append(" HTTP/").append(s.version);
  request += "\r\n";
  auto line = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) request.append(name).append(": ").append(value).append("\r\n");
  };
  line("Accept", s.accept);
  line("Connection", s.connection);
  line("User-Agent", s.userAgent);
  line("Host", url.hostHeader());
  if (s.noCache) request += "Pragma: no-cache\r\n";
  if (s.cacheControl) request += "Cache-Control: no-cache\r\n";
  request += "\r\n";
  return request;
}

struct Limits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds idle;
  std::chrono::milliseconds header;
};

// One connection: connect, send the request, receive the response piece by piece, every wait
// serving the event loop and checking the abort flag.
class Exchange {
 public:
  Exchange(const HttpUrl& url, const Limits& limits, const bool& abortRequested)
      : limits_(limits), abortRequested_(abortRequested) {
    auto socket = platform::Socket::connect(url.host, url.port, Clock::now() + limits_.connect,
                                            [this] { return abortRequested_; });
    throwIfStopped();
    if (!socket) throw HttpError(HttpErrorReason::Terminated, "the application is terminating");
    socket_ = std::move(*socket);
  }

  void send(std::string_view request) {
    const Clock::time_point deadline = Clock::now() + limits_.idle;
    while (!request.empty()) {
      const std::size_t sent = socket_.send(request);
      request.remove_prefix(sent);
      if (sent == 0) waitUntilReady(platform::SocketDirection::Write, deadline);
    }
    sentAt_ = lastByteAt_ = Clock::now();
  }

  // The next received piece; empty when the peer closed. `headComplete` says whether the header
  // deadline still applies.
  std::string_view receive(std::span<char> buffer, bool headComplete) {
    for (;;) {
      const Clock::time_point idleDeadline = lastByteAt_ + limits_.idle;
      const Clock::time_point headerDeadline = sentAt_ + limits_.header;
      const Clock::time_point deadline =
          headComplete ? idleDeadline : std::min(idleDeadline, headerDeadline);
      const platform::WaitResult result =
          platform::waitForSocket(socket_.native(), platform::SocketDirection::Read, deadline);
      throwIfStopped(result);
      if (result == platform::WaitResult::TimedOut) {
        throwIfPast(idleDeadline, headComplete ? Clock::time_point::max() : headerDeadline);
      } else if (result == platform::WaitResult::Ready) {
        if (auto received = socket_.receive(buffer)) {
          lastByteAt_ = Clock::now();
          return {buffer.data(), *received};
        }
      }
    }
  }

  void throwIfStopped(platform::WaitResult result = platform::WaitResult::Interrupted) const {
    if (abortRequested_) throw HttpError(HttpErrorReason::Aborted, "the request was aborted");
    if (result == platform::WaitResult::Quit) {
      throw HttpError(HttpErrorReason::Terminated, "the application is terminating");
    }
  }

 private:
  void waitUntilReady(platform::SocketDirection direction, Clock::time_point deadline) {
    for (;;) {
      const platform::WaitResult result =
          platform::waitForSocket(socket_.native(), direction, deadline);
      throwIfStopped(result);
      if (result == platform::WaitResult::Ready) return;
      if (result == platform::WaitResult::TimedOut && Clock::now() >= deadline) {
        throw HttpError(HttpErrorReason::IdleTimeout,
                        "the request could not be sent within " + millis(limits_.idle));
      }
    }
  }

  // A wait may end a little early; only a deadline really past ends the request.
  void throwIfPast(Clock::time_point idleDeadline, Clock::time_point headerDeadline) const {
    const Clock::time_point now = Clock::now();
    if (now >= idleDeadline) {
      throw HttpError(HttpErrorReason::IdleTimeout, "no byte received for " +
                                                        millis(now - lastByteAt_) + " (limit " +
                                                        millis(limits_.idle) + ")");
    }
    if (now >= headerDeadline) {
      throw HttpError(HttpErrorReason::HeaderTimeout,
                      "response header not complete " + millis(now - sentAt_) +
                          " after the request was sent (limit " + millis(limits_.header) + ")");
    }
  }

  Limits limits_;
  const bool& abortRequested_;
  platform::Socket socket_;
  Clock::time_point sentAt_;
  Clock::time_point lastByteAt_;
};

// Receives until the header block has ended; returns the body bytes that came with its end.
std::string_view readHead(Exchange& exchange, ResponseParser& parser, std::span<char> buffer) {
  std::string_view firstBody;
  while (!parser.headComplete()) {
    const std::string_view piece = exchange.receive(buffer, false);
    if (piece.empty()) parser.finish();
    firstBody = parser.feed(piece);
  }
  return firstBody;
}

// Receives the rest of the body, each piece handed to `deliver`, until the announced length is
// met or, without one, until the peer closes.
template <class Deliver>
void readBody(Exchange& exchange, ResponseParser& parser, std::span<char> buffer,
              const Deliver& deliver) {
  while (!parser.done()) {
    const std::string_view piece = exchange.receive(buffer, true);
    if (piece.empty()) return parser.finish();
    deliver(parser.feed(piece));
  }
}

HttpError badRedirect(const ResponseHead& head) {
  return HttpError(HttpErrorReason::BadRedirect,
                   "Location \"" + *head.location + "\" is not an http:// URL", head.statusCode);
}

HttpError fromSocketError(const platform::SocketError& e, std::chrono::milliseconds connectLimit) {
  const HttpErrorReason reason = reasonOf(e.failure());
  std::string detail = e.what();
  if (reason == HttpErrorReason::ConnectTimeout) detail += " (limit " + millis(connectLimit) + ")";
  return HttpError(reason, detail);
}

}  // namespace

std::string_view to_string(HttpErrorReason reason) {
  switch (reason) {
    case HttpErrorReason::BadUrl:
      return "BadUrl";
    case HttpErrorReason::NameLookup:
      return "NameLookup";
    case HttpErrorReason::Connect:
      return "Connect";
    case HttpErrorReason::ConnectTimeout:
      return "ConnectTimeout";
    case HttpErrorReason::IdleTimeout:
      return "IdleTimeout";
    case HttpErrorReason::HeaderTimeout:
      return "HeaderTimeout";
    case HttpErrorReason::HeaderTooLarge:
      return "HeaderTooLarge";
    case HttpErrorReason::BadResponse:
      return "BadResponse";
    case HttpErrorReason::BadStatus:
      return "BadStatus";
    case HttpErrorReason::BadRedirect:
      return "BadRedirect";
    case HttpErrorReason::ClosedEarly:
      return "ClosedEarly";
    case HttpErrorReason::SinkFailed:
      return "SinkFailed";
    case HttpErrorReason::Aborted:
      return "Aborted";
    case HttpErrorReason::Terminated:
      return "Terminated";
    case HttpErrorReason::Io:
      return "Io";
  }
  return "unknown";
}

HttpError::HttpError(HttpErrorReason reason, const std::string& detail, int status)
    : std::runtime_error(std::string(to_string(reason)) + ": " + detail),
      reason_(reason),
      status_(status) {}

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

void HttpClient::get() { perform("GET"); }
void HttpClient::head() { perform("HEAD"); }
void HttpClient::abort() { abortRequested_ = true; }

void HttpClient::perform(std::string_view method) {
  abortRequested_ = false;
  clearResult();
  const RequestSettings settings{method,    requestVersion, accept,      connection,
                                 userAgent, noCache,        cacheControl};
  const Limits limits{connectTimeout, idleTimeout, headerTimeout};
  const bool bodyExpected = method != "HEAD";
  // Not zero-filled: a small response touches only the pages it fills.
  const auto storage = std::make_unique_for_overwrite<char[]>(kReceiveBufferBytes);
  const std::span<char> buffer(storage.get(), kReceiveBufferBytes);
  std::string currentUrl = url;
  std::optional<HttpUrl> target = parseHttpUrl(currentUrl);
  if (!target) throw HttpError(HttpErrorReason::BadUrl, "not an http:// URL: \"" + url + "\"");

  try {
    for (int relocations = 0;; ++relocations) {
      Exchange exchange(*target, limits, abortRequested_);
      exchange.send(buildRequest(settings, *target));
      ResponseParser parser(bodyExpected);
      const std::string_view firstBody = readHead(exchange, parser, buffer);
      const ResponseHead& head = parser.head();
      keepHead(head);
      if (isRedirectStatus(head.statusCode) && head.location && relocations < kMaxRedirects) {
        currentUrl = resolveReference(currentUrl, *head.location);
        target = parseHttpUrl(currentUrl);
        if (!target) throw badRedirect(head);
        relocations_.push_back(currentUrl);
        continue;  // a redirection's body is not the caller's
      }
      if (onDocBegin) onDocBegin();
      exchange.throwIfStopped();
      const auto deliverPiece = [&](std::string_view piece) {
        deliver(piece);
        exchange.throwIfStopped();
      };
      deliverPiece(firstBody);
      readBody(exchange, parser, buffer, deliverPiece);
      if (isErrorStatus(head.statusCode)) {
        throw HttpError(HttpErrorReason::BadStatus, "\"" + head.lines.front() + "\"",
                        head.statusCode);
      }
      return;
    }
  } catch (const platform::SocketError& e) {
    throw fromSocketError(e, connectTimeout);
  }
}

void HttpClient::clearResult() {
  headerLines_.clear();
  relocations_.clear();
  contentEncoding_.clear();
  contentLength_ = -1;
  receivedCount_ = 0;
  statusCode_ = 0;
}

void HttpClient::keepHead(const ResponseHead& head) {
  headerLines_ = head.lines;
  contentEncoding_ = head.contentEncoding;
  contentLength_ = head.contentLength;
  statusCode_ = head.statusCode;
}

void HttpClient::deliver(std::string_view piece) {
  if (piece.empty()) return;
  if (bodySink) {
    try {
      bodySink(std::span<const char>(piece.data(), piece.size()));
    } catch (const std::exception& e) {
      throw HttpError(HttpErrorReason::SinkFailed, e.what());
    } catch (...) {
      throw HttpError(HttpErrorReason::SinkFailed, "the body sink failed");
    }
  }
  receivedCount_ += static_cast<std::int64_t>(piece.size());
  if (onDocData) onDocData();
}

BodySink cappedMemorySink(std::string& text, std::size_t limit) {
  return [&text, limit](std::span<const char> piece) {
    if (text.size() + piece.size() > limit) {
      throw std::length_error("body " + std::to_string(text.size() + piece.size()) + " > " +
                              std::to_string(limit) + " bytes");
    }
    text.append(piece.data(), piece.size());
  };
}

}  // namespace tovu::net
