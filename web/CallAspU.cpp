/*
 * Fetches one page into a string and gives up when no data arrives for the caller's limit. Begin
 * hooks the client's callbacks to the TDF, then starts the timer and the request; End waits, takes
 * the decoded text and unhooks. In between, arriving data resets the idle count, body pieces go to
 * the PageBody, and a timer tick that finds the limit reached aborts the request.
 */
#include "web/CallAspU.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>

#include "platform/Diagnostics.h"
#include "web/PageBody.h"
#include "web/RequestProfiles.h"

namespace tovu::web {
namespace {

constexpr std::chrono::milliseconds kTickInterval{1000};
// How early a timer's look may come and still count the second it is for.
constexpr std::chrono::milliseconds kEarlyLookSlack{50};

}  // namespace

TDF::TDF() = default;
TDF::~TDF() = default;

bool TDF::DoFetch(net::HttpClient& cli, const std::string& url, std::string& content, int limitSecs,
                  std::string_view marker) {
  Begin(cli, url, limitSecs, marker);
  return End(content);
}

// Keeps a pointer to cli, which must therefore live until End has returned.
void TDF::Begin(net::HttpClient& cli, const std::string& url, int limitSecs,
                std::string_view marker) {
  FHttpCli = &cli;
  // The idle count runs from here, so the wait for the first data falls under the limit too.
  startWatch(limitSecs, platform::Clock::now());
  abortReason_.clear();
  marker_ = marker;
  page_.reset();
  cli.profile = kProbeProfile;
  // Data that trickles in keeps resetting the idle count, so the total time needs its own bound.
  cli.overallTimeout = kMaxFetchTime;
  // The decoder is chosen from the response's content encoding, so the page can be built only once
  // the body begins.
  cli.onDocBegin = [this] {
    page_ = std::make_unique<PageBody>(FHttpCli->contentEncoding() == "gzip", marker_,
                                       PageLimits{kMaxRawBodyBytes, kMaxDecodedBytes});
  };
  cli.onDocData = [this] { DocData(); };
  cli.url = url;
  cli.bodySink = [this](std::span<const char> piece) { takePiece({piece.data(), piece.size()}); };
  try {
    FTimer = std::make_unique<platform::Timer>(kTickInterval, [this] { TimerTick(); });
    FTimer->setEnabled(true);
  } catch (const std::exception& e) {
    abortReason_ = e.what();
    return;
  }
  cli.startGet();
}

bool TDF::End(std::string& content) {
  bool result = false;
  content.clear();
  try {
    // Without a timer Begin never started the request, so there is nothing to wait for.
    if (!FTimer) throw std::runtime_error(abortReason_);
    FHttpCli->wait();
    // A response whose body never began leaves content empty and still counts as success.
    if (page_) {
      page_->end();
      content = page_->takeText();
    }
    result = true;
  } catch (const std::exception& e) {
    // abortReason_ holds the cause found here, such as the idle limit, and goes before the text of
    // the exception that ended the wait.
    platform::writeDiagnostic("probe", abortReason_.empty() ? std::string(e.what()) : abortReason_);
  }
  FTimer.reset();
  // The hooks capture this and use page_, while the client belongs to the caller and may outlive
  // this object.
  FHttpCli->onDocBegin = nullptr;
  FHttpCli->onDocData = nullptr;
  FHttpCli->bodySink = nullptr;
  page_.reset();
  return result;
}

void TDF::takePiece(std::string_view piece) {
  if (!page_) throw std::logic_error("body data before the body began");
  try {
    if (page_->take(piece)) FHttpCli->complete();
  } catch (const PageError& e) {
    // The decoder's reason, not the sink's; a body past its cap is the sink's refusal.
    if (e.reason() != PageFailure::BodyTooLarge) abortReason_ = e.what();
    throw;
  }
}

void TDF::TimerTick() {
  const WatchVerdict verdict = tick(platform::Clock::now());
  if (verdict == WatchVerdict::Continue) return;
  FTimer->setEnabled(false);
  abortReason_ = std::string(to_string(verdict)) + ": nothing arrived for " +
                 std::to_string(FIdleSecs) + " s (limit " + std::to_string(FLimitSecs) + " s)";
  FHttpCli->abort();
}

void TDF::DocData() {
  data(platform::Clock::now());
  // The next look a second from now.
  FTimer->setEnabled(false);
  FTimer->setEnabled(true);
}

void TDF::startWatch(int limitSecs, platform::Clock::time_point now) {
  FLimitSecs = limitSecs;
  FIdleSecs = 0;
  FLastDataAt = now;
  verdict_ = WatchVerdict::Continue;
}

WatchVerdict TDF::tick(platform::Clock::time_point now) {
  // Whole seconds that have passed: a limit of five never ends a fetch whose bytes come 4.6 s
  // apart. A timer may fire a little early, so a look that slack before a second counts it.
  const auto idle = std::chrono::floor<std::chrono::seconds>(now - FLastDataAt + kEarlyLookSlack);
  // With a limit of 5, a look 4.96 s after the last data counts 5 and ends the fetch; one at 4.94
  // s counts 4. A negative count becomes 0.
  FIdleSecs = static_cast<std::int32_t>(std::max<std::chrono::seconds::rep>(idle.count(), 0));
  // A limit of zero or less is met at the first tick.
  verdict_ = FIdleSecs >= FLimitSecs ? WatchVerdict::IdleLimit : WatchVerdict::Continue;
  return verdict_;
}

WatchVerdict TDF::data(platform::Clock::time_point now) {
  FLastDataAt = now;
  FIdleSecs = 0;
  verdict_ = WatchVerdict::Continue;
  return verdict_;
}

bool CallAsp(const std::string& url, std::string& content, int limitSecs, std::string_view marker,
             std::function<void()> onRequestSent) {
  try {
    net::HttpClient cli;
    cli.onRequestSent = std::move(onRequestSent);
    TDF fetch;
    return fetch.DoFetch(cli, url, content, limitSecs, marker);
  } catch (const std::exception& e) {
    platform::writeDiagnostic("probe", e.what());
    // End does not run when Begin throws, so content is emptied here as well.
    content.clear();
    return false;
  }
}

}  // namespace tovu::web
