#include "net/HttpClient.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "net/Deadlines.h"
#include "net/HttpResponse.h"
#include "net/Url.h"
#include "platform/EventLoop.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace tovu::net {
namespace {

using platform::Clock;

// How long wait() sleeps at most between looks at its request (the request's own deadlines wake
// it sooner).
constexpr std::chrono::seconds kServeSlice{60};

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

// The profile's lines, the Host line with the URL's host; nothing else is sent.
std::string buildRequest(std::string_view method, const RequestProfile& profile,
                         const HttpUrl& url) {
  std::string request;
  request.append(method).append(" ").append(url.target).append(" HTTP/").append(profile.version);
  request += "\r\n";
  for (const std::string_view line : profile.lines) {
    if (line.empty()) break;
    request.append(line);
    if (line == kHostLine) request += url.hostHeader();
    request += "\r\n";
  }
  request += "\r\n";
  return request;
}

HttpErrorReason reasonOf(platform::TlsFailure failure) {
  switch (failure) {
    case platform::TlsFailure::Untrusted:
      return HttpErrorReason::TlsUntrusted;
    case platform::TlsFailure::Expired:
      return HttpErrorReason::TlsExpired;
    case platform::TlsFailure::WrongName:
      return HttpErrorReason::TlsWrongName;
    case platform::TlsFailure::Protocol:
      return HttpErrorReason::TlsProtocol;
    case platform::TlsFailure::Handshake:
      return HttpErrorReason::TlsHandshake;
    case platform::TlsFailure::Record:
      return HttpErrorReason::Io;
    case platform::TlsFailure::Unavailable:
      return HttpErrorReason::TlsUnavailable;
  }
  return HttpErrorReason::TlsHandshake;
}

HttpError badRedirect(const ResponseHead& head) {
  return HttpError(HttpErrorReason::BadRedirect,
                   "Location \"" + *head.location + "\" is not an http:// or https:// URL",
                   head.statusCode);
}

// Once the maker's host chose TLS, nobody on the path may take it away.
HttpError downgrade(const ResponseHead& head, const std::string& from) {
  return HttpError(HttpErrorReason::TlsDowngrade,
                   "a relocation from " + from + " to \"" + *head.location +
                       "\" would leave https:// for http://: refused",
                   head.statusCode);
}

HttpError fromSocketError(const platform::SocketError& e, std::chrono::milliseconds connectLimit) {
  const HttpErrorReason reason = reasonOf(e.reason());
  std::string detail = e.what();
  if (reason == HttpErrorReason::ConnectTimeout) detail += " (limit " + millis(connectLimit) + ")";
  return HttpError(reason, detail);
}

}  // namespace

// One request from start to end: connect, send, receive the response piece by piece, follow a
// relocation. Each step runs from the watch's handler, within any wait of the event loop.
class HttpClient::Exchange {
 public:
  Exchange(HttpClient& client, std::string_view method)
      : client_(client),
        method_(method),
        profile_(client.profile),
        limits_{client.connectTimeout, client.idleTimeout, client.headerTimeout,
                client.overallTimeout, client.handshakeTimeout},
        bodyExpected_(method != "HEAD"),
        currentUrl_(client.url),
        watch_([this](bool ready) { onEvent(ready); }) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Throws HttpError or SocketError when the request cannot even begin.
  void begin() {
    target_ = parseHttpUrl(currentUrl_);
    if (!target_) {
      throw HttpError(HttpErrorReason::BadUrl,
                      "not an http:// or https:// URL: \"" + currentUrl_ + "\"");
    }
    if (target_->tls) platform::TlsSession::prepare();  // before this request's lookup starts
    startedAt_ = Clock::now();
    if (limits_.overall) deadlines_.overall = startedAt_ + *limits_.overall;
    connect(startedAt_);
  }

  bool ended() const { return phase_ == Phase::Ended; }

  // An exchange ends in one of four ways, each through conclude(): complete (the response is
  // over: success unless an error status), abort (the caller gives up), terminate (the
  // application quits), or the failure a step throws. Asked from a handler of this request,
  // complete and abort take effect once the handler has returned.
  void abort() {
    abortRequested_ = true;
    if (!stepping_) conclude(std::make_exception_ptr(abortedError()));
  }

  void complete() {
    completeRequested_ = true;
    if (stepping_) return;
    try {
      completeNow();
    } catch (...) {
      conclude(std::current_exception());
    }
  }

  void terminate() {
    conclude(std::make_exception_ptr(
        HttpError(HttpErrorReason::Terminated, "the application is terminating")));
  }

 private:
  enum class Phase { Connecting, Handshaking, Sending, Receiving, Ended };

  struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds idle;
    std::chrono::milliseconds header;
    std::optional<std::chrono::milliseconds> overall;
    std::chrono::milliseconds handshake;
  };

  static HttpError abortedError() {
    return HttpError(HttpErrorReason::Aborted, "the request was aborted");
  }

  // Whatever a step throws ends the request; wait() throws it again.
  void onEvent(bool ready) {
    stepping_ = true;
    try {
      step(ready, Clock::now());
    } catch (const platform::SocketError& e) {
      conclude(std::make_exception_ptr(fromSocketError(e, limits_.connect)));
    } catch (const platform::TlsError& e) {
      conclude(std::make_exception_ptr(HttpError(reasonOf(e.reason()), e.detail())));
    } catch (...) {
      conclude(std::current_exception());
    }
    stepping_ = false;
  }

  // A wait that ends late, past more than one deadline, names the limit whose deadline came
  // first, as a punctual one would. A connect limit past is the attempt's to name: its error says
  // what it tried.
  void step(bool ready, Clock::time_point now) {
    if (phase_ == Phase::Ended) return;
    const Deadlines inForce = ready ? deadlines_.overallOnly() : deadlines_;
    if (const auto passed = inForce.firstPassed(now); passed && passed->limit != Limit::Connect) {
      throw timeoutError(passed->limit, now);
    }
    switch (phase_) {
      case Phase::Connecting:
        if (auto socket = attempt_->advance(ready, now)) {
          connected(std::move(*socket), now);
        } else {
          armFor(attempt_->wait());
        }
        return;
      case Phase::Handshaking:
        if (ready && sentBytes_ == unsent_.size()) return receiveHandshake(now);
        carryHandshake();
        return;
      case Phase::Sending:
        sendMore(now);
        return;
      case Phase::Receiving:
        if (ready) return receive(now);
        waitForData();
        return;
      case Phase::Ended:
        return;
    }
  }

  HttpError timeoutError(Limit limit, Clock::time_point now) const {
    switch (limit) {
      case Limit::Overall:
        return HttpError(HttpErrorReason::OverallTimeout,
                         "the request ran " + millis(now - startedAt_) + " (limit " +
                             millis(*limits_.overall) + ")");
      case Limit::Connect:
        break;  // step leaves it to the attempt, which names what it tried
      case Limit::Idle:
        if (phase_ == Phase::Sending) {
          return HttpError(HttpErrorReason::IdleTimeout,
                           "the request could not be sent within " + millis(limits_.idle));
        }
        return HttpError(HttpErrorReason::IdleTimeout, "no byte received for " +
                                                           millis(now - lastByteAt_) + " (limit " +
                                                           millis(limits_.idle) + ")");
      case Limit::Header:
        return HttpError(HttpErrorReason::HeaderTimeout,
                         "response header not complete " + millis(now - sentAt_) +
                             " after the request was sent (limit " + millis(limits_.header) + ")");
      case Limit::Handshake:
        return HttpError(HttpErrorReason::TlsHandshakeTimeout,
                         "the TLS handshake with " + target_->host + " not ended " +
                             millis(now - connectedAt_) + " after the connection was made (limit " +
                             millis(limits_.handshake) + ")");
    }
    return HttpError(HttpErrorReason::ConnectTimeout,
                     "no connection within " + millis(limits_.connect));
  }

  void connect(Clock::time_point now) {
    phase_ = Phase::Connecting;
    socket_.close();
    tls_.reset();
    parser_.reset();
    ++connections_;
    announced_ = false;
    deadlines_.connect = now + limits_.connect;
    deadlines_.idle = deadlines_.header = deadlines_.handshake = Deadlines::kNone;
    attempt_.emplace(target_->host, target_->port,
                     std::min(deadlines_.connect, deadlines_.overall));
    armFor(attempt_->wait());
  }

  // Every wait ends by the overall deadline too.
  void arm(platform::NativeSocket socket, platform::SocketDirection direction,
           Clock::time_point until) {
    watch_.arm(socket, direction, std::min(until, deadlines_.overall));
  }

  void armFor(const platform::ConnectAttempt::Wait& wait) {
    arm(wait.socket, wait.direction, wait.until);
  }

  void connected(platform::Socket socket, Clock::time_point now) {
    attempt_.reset();
    socket_ = std::move(socket);
    deadlines_.connect = Deadlines::kNone;
    unsent_.clear();
    sentBytes_ = 0;
    if (!target_->tls) return startSending(now);
    // https://: the handshake's tokens in and out over our socket, then the same request inside.
    phase_ = Phase::Handshaking;
    connectedAt_ = now;
    deadlines_.handshake = now + limits_.handshake;
    tls_.emplace(target_->host);
    if (!storage_) storage_ = std::make_unique_for_overwrite<char[]>(kReceiveBufferBytes);
    advanceHandshake({}, now);
  }

  // Takes the server's bytes into the handshake; its answer goes out before the next read.
  void advanceHandshake(std::string_view received, Clock::time_point now) {
    unsent_.erase(0, sentBytes_);
    sentBytes_ = 0;
    if (tls_->handshake(received, unsent_)) {
      deadlines_.handshake = Deadlines::kNone;
      return startSending(now);
    }
    carryHandshake();
  }

  // Sends what the handshake has to say, then waits for the server's answer, within its limit.
  void carryHandshake() {
    while (sentBytes_ < unsent_.size()) {
      const std::size_t sent = socket_.send(std::string_view(unsent_).substr(sentBytes_));
      if (sent == 0) {
        arm(socket_.native(), platform::SocketDirection::Write, deadlines_.handshake);
        return;
      }
      sentBytes_ += sent;
    }
    arm(socket_.native(), platform::SocketDirection::Read, deadlines_.handshake);
    announceSent();
  }

  void receiveHandshake(Clock::time_point now) {
    const std::optional<std::size_t> received =
        socket_.receive(std::span<char>(storage_.get(), kReceiveBufferBytes));
    if (!received) return carryHandshake();
    if (*received == 0) {
      throw platform::TlsError(
          platform::TlsFailure::Handshake,
          "the server " + target_->host + " closed the connection during the TLS handshake");
    }
    advanceHandshake(std::string_view(storage_.get(), *received), now);
  }

  // The request after what is still unsent (the last of a TLS handshake), inside TLS for https://.
  void startSending(Clock::time_point now) {
    phase_ = Phase::Sending;
    unsent_.erase(0, sentBytes_);
    sentBytes_ = 0;
    const std::string request = buildRequest(method_, profile_, *target_);
    if (tls_) {
      tls_->encrypt(request, unsent_);
    } else {
      unsent_ += request;
    }
    deadlines_.idle = now + limits_.idle;  // the whole request sent by then
    sendMore(now);
  }

  void sendMore(Clock::time_point now) {
    while (sentBytes_ < unsent_.size()) {
      const std::size_t sent = socket_.send(std::string_view(unsent_).substr(sentBytes_));
      if (sent == 0) {
        arm(socket_.native(), platform::SocketDirection::Write, deadlines_.idle);
        return;
      }
      sentBytes_ += sent;
    }
    sentAt_ = lastByteAt_ = now;
    deadlines_.idle = now + limits_.idle;
    deadlines_.header = now + limits_.header;
    phase_ = Phase::Receiving;
    parser_.emplace(bodyExpected_);
    if (!storage_) storage_ = std::make_unique_for_overwrite<char[]>(kReceiveBufferBytes);
    waitForData();
    announceSent();
  }

  // Once per connection: its request (over https://, the handshake's first flight) has gone out.
  // A request started beside this one then finds this connection taken first by a server that
  // serves one at a time; waiting for the TLS handshake to end as well would put all its round
  // trips before the other request's.
  void announceSent() {
    if (announced_) return;
    announced_ = true;
    if (client_.onRequestSent) client_.onRequestSent();
  }

  void waitForData() { arm(socket_.native(), platform::SocketDirection::Read, deadlines_.next()); }

  void receive(Clock::time_point now) {
    const std::optional<std::size_t> received =
        socket_.receive(std::span<char>(storage_.get(), kReceiveBufferBytes));
    if (!received) return waitForData();  // nothing after all
    if (*received > 0) {
      lastByteAt_ = now;
      deadlines_.idle = now + limits_.idle;
    }
    const std::string_view piece(storage_.get(), *received);  // empty: the peer closed
    if (tls_) return takeRecords(piece);
    takePiece(piece);
  }

  // What arrived inside TLS. A connection that ends without the server's close_notify ends the
  // response as it does over plain HTTP: the announced length still fails a cut one, and the
  // program's signature judges what was downloaded.
  void takeRecords(std::string_view records) {
    if (records.empty()) return takePiece({});
    plain_.clear();
    const bool open = tls_->decrypt(records, plain_);
    const std::uint64_t connection = connections_;
    if (!plain_.empty()) {
      takePiece(plain_);
    } else if (open) {
      return waitForData();
    }
    // The session closed: the response ends here, unless taking its last text already ended it
    // or relocated the request.
    if (!open && phase_ == Phase::Receiving && connection == connections_) takePiece({});
  }

  // A piece of the response as sent (empty: the server closed).
  void takePiece(std::string_view piece) {
    if (parser_->headComplete()) return takeBody(piece);
    if (piece.empty()) parser_->finish();
    const std::string_view firstBody = parser_->feed(piece);
    if (parser_->headComplete()) {
      deadlines_.header = Deadlines::kNone;
      return takeHead(firstBody);
    }
    waitForData();
  }

  void takeHead(std::string_view firstBody) {
    const ResponseHead& head = parser_->head();
    client_.keepHead(head);
    if (isRedirectStatus(head.statusCode) && head.location && relocations_ < kMaxRedirects) {
      ++relocations_;
      const std::string from = currentUrl_;
      const bool wasTls = target_->tls;
      // Raw bytes (UTF-8, a blank) would go onto the request line as they came.
      currentUrl_ = resolveReference(currentUrl_, percentEncodeDisallowed(*head.location));
      target_ = parseHttpUrl(currentUrl_);
      if (!target_) throw badRedirect(head);
      if (wasTls && !target_->tls) throw downgrade(head, from);
      if (target_->tls) platform::TlsSession::prepare();
      client_.relocations_.push_back(currentUrl_);
      return connect(Clock::now());  // a redirection's body is not the caller's
    }
    if (client_.onDocBegin) client_.onDocBegin();
    if (heedCallersRequest()) return;
    deliver(firstBody);
  }

  void takeBody(std::string_view piece) {
    if (piece.empty()) {
      parser_->finish();
      return completeNow();
    }
    deliver(parser_->feed(piece));
  }

  void deliver(std::string_view body) {
    client_.deliver(body);
    if (heedCallersRequest()) return;
    if (parser_->done()) return completeNow();
    waitForData();
  }

  // After a handler of the caller's: ends the request as abort() or complete() asked in it; true
  // when it has ended.
  bool heedCallersRequest() {
    if (abortRequested_) throw abortedError();
    if (completeRequested_) completeNow();
    return completeRequested_;
  }

  // The response is over here: an error status fails the request even when it ends early.
  void completeNow() {
    if (parser_ && parser_->headComplete() && isErrorStatus(parser_->head().statusCode)) {
      const ResponseHead& head = parser_->head();
      throw HttpError(HttpErrorReason::BadStatus, "\"" + head.lines.front() + "\"",
                      head.statusCode);
    }
    conclude(nullptr);
  }

  // The one way out: every resource of the request goes at once, and `failure` (null: success) is
  // what wait() reports; the object stays until the client drops it.
  void conclude(std::exception_ptr failure) {
    if (ended()) return;
    phase_ = Phase::Ended;
    watch_.disarm();
    attempt_.reset();
    tls_.reset();
    socket_.close();
    storage_.reset();
    client_.failure_ = std::move(failure);
  }

  HttpClient& client_;
  const std::string method_;
  const RequestProfile profile_;
  const Limits limits_;
  const bool bodyExpected_;
  std::string currentUrl_;
  std::optional<HttpUrl> target_;
  int relocations_ = 0;
  Phase phase_ = Phase::Connecting;
  std::optional<platform::ConnectAttempt> attempt_;
  platform::Socket socket_;
  std::optional<platform::TlsSession> tls_;  // https:// only
  std::string plain_;                        // a receive's text out of TLS
  std::uint64_t connections_ = 0;
  bool announced_ = false;  // onRequestSent ran for this connection  // tells one connection of a
                            // relocation chain from the next
  Clock::time_point connectedAt_;
  std::string unsent_;
  std::size_t sentBytes_ = 0;
  Clock::time_point startedAt_;
  Deadlines deadlines_;
  Clock::time_point sentAt_;
  Clock::time_point lastByteAt_;
  std::optional<ResponseParser> parser_;
  // Not zero-filled: a small response touches only the pages it fills.
  std::unique_ptr<char[]> storage_;
  bool abortRequested_ = false;
  bool completeRequested_ = false;
  bool stepping_ = false;
  platform::SocketWatch watch_;
};

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

void HttpClient::get() {
  startGet();
  wait();
}

void HttpClient::head() {
  startHead();
  wait();
}

void HttpClient::startGet() { start("GET"); }
void HttpClient::startHead() { start("HEAD"); }

void HttpClient::start(std::string_view method) {
  exchange_.reset();
  failure_ = nullptr;
  clearResult();
  try {
    exchange_ = std::make_unique<Exchange>(*this, method);
    exchange_->begin();
  } catch (const platform::SocketError& e) {
    exchange_.reset();
    failure_ = std::make_exception_ptr(fromSocketError(e, connectTimeout));
  } catch (...) {
    exchange_.reset();
    failure_ = std::current_exception();
  }
}

bool HttpClient::ended() const { return !exchange_ || exchange_->ended(); }

void HttpClient::wait() {
  while (!ended()) {
    if (platform::serveEvents(Clock::now() + kServeSlice) == platform::WaitResult::Quit) {
      exchange_->terminate();
    }
  }
  exchange_.reset();
  if (failure_) std::rethrow_exception(failure_);
}

void HttpClient::abort() {
  if (exchange_ && !exchange_->ended()) exchange_->abort();
}

void HttpClient::complete() {
  if (exchange_ && !exchange_->ended()) exchange_->complete();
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
      // The sink's own failure stays inside (std::nested_exception), so that a caller can tell
      // a full disk from another refusal.
      std::throw_with_nested(HttpError(HttpErrorReason::SinkFailed, e.what()));
    } catch (...) {
      std::throw_with_nested(HttpError(HttpErrorReason::SinkFailed, "the body sink failed"));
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
