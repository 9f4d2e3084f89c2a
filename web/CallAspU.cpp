#include "web/CallAspU.h"

#include <chrono>
#include <span>
#include <stdexcept>

#include "platform/Diagnostics.h"
#include "web/Gzip.h"

namespace tovu::web {
namespace {

constexpr char kAccept[] = "*/*";
constexpr char kConnection[] = "close";
constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";
constexpr std::chrono::milliseconds kTickInterval{1000};

}  // namespace

bool TDF::DoFetch(net::HttpClient& cli, const std::string& url, std::string& content,
                  int limitSecs) {
  bool result = false;
  FHttpCli = &cli;
  content.clear();
  FLimitSecs = limitSecs;
  FIdleSecs = 0;
  FStartedAt = platform::Clock::now();
  abortReason_.clear();
  std::string raw;
  try {
    FTimer = std::make_unique<platform::Timer>(kTickInterval, [this] { TimerTick(); });
    FTimer->setEnabled(true);
    cli.userAgent = kUserAgent;
    cli.noCache = true;
    cli.connection = kConnection;
    cli.accept = kAccept;
    cli.onDocData = [this] { DocData(); };
    cli.url = url;
    cli.bodySink = net::cappedMemorySink(raw, kMaxRawBodyBytes);
    cli.get();
    const bool gzipped = cli.contentEncoding() == "gzip";
    content = gzipped ? decodeGzip(raw, kMaxDecodedBytes) : std::move(raw);
    result = true;
  } catch (const std::exception& e) {
    content.clear();
    platform::writeDiagnostic("probe", abortReason_.empty() ? std::string(e.what()) : abortReason_);
  }
  FTimer.reset();
  cli.onDocData = nullptr;
  cli.bodySink = nullptr;
  return result;
}

void TDF::TimerTick() {
  if (abortIfOverdue()) return;
  ++FIdleSecs;
  if (FIdleSecs >= FLimitSecs) {
    FTimer->setEnabled(false);
    abortReason_ = "nothing arrived for " + std::to_string(FLimitSecs) + " s";
    FHttpCli->abort();
  }
}

void TDF::DocData() {
  // Body data restarts the tick, so a steady trickle would starve it: the overall limit is
  // looked at here too.
  if (abortIfOverdue()) return;
  FTimer->setEnabled(false);
  FIdleSecs = 0;
  FTimer->setEnabled(true);
}

bool TDF::abortIfOverdue() {
  if (platform::Clock::now() - FStartedAt < kMaxFetchTime) return false;
  FTimer->setEnabled(false);
  abortReason_ =
      "not done within " + std::to_string(std::chrono::seconds(kMaxFetchTime).count()) + " s";
  FHttpCli->abort();
  return true;
}

bool CallAsp(const std::string& url, std::string& content, int limitSecs) {
  try {
    net::HttpClient cli;
    TDF fetch;
    return fetch.DoFetch(cli, url, content, limitSecs);
  } catch (const std::exception& e) {
    platform::writeDiagnostic("probe", e.what());
    content.clear();
    return false;
  }
}

}  // namespace tovu::web
