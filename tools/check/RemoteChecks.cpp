/*
 * Sends the requests a launcher would send and turns every answer into report lines. The time that
 * checkHead stores in HeadOutcome::lastModified is the `announced` value that the signature and
 * download checks compare their own answers with, so the HEAD comes first. Each request runs on a
 * fresh net::HttpClient or through a web or launcher helper, and its net::HttpError is caught
 * here. Callers therefore learn of a failed request from false, nullopt or HeadOutcome::failure,
 * with the reason already in the Report. Warn lines mark what a launcher tolerates and leave
 * Report::failed() as it was.
 */
#include "tools/check/RemoteChecks.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "launcher/Launcher.h"
#include "net/HttpClient.h"
#include "net/HttpDate.h"
#include "net/HttpResponse.h"
#include "tools/check/Limits.h"
#include "tools/check/Text.h"
#include "update/FormDownFileU.h"
#include "update/UpdateFileU.h"
#include "web/CallAspU.h"
#include "web/GetUrlModiTimeU.h"
#include "web/RequestProfiles.h"

namespace tovu::check {
namespace {

using platform::Clock;

// The GET's header named another time than the HEAD's: the launcher fails the download there.
class AnotherFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer's Date, as the launcher's HTTP date parser reads it.
std::optional<platform::FileTime> dateOf(const std::vector<std::string>& lines) {
  // A missing Date and one that the parser rejects both come back as nullopt.
  const std::optional<std::string> value = net::firstFieldValue(lines, "Date");
  return value ? net::parseHttpDate(*value) : std::nullopt;
}

// The line the launcher's search takes its value from, else the first that names the field.
std::optional<std::string> lastModifiedLine(const std::vector<std::string>& lines) {
  // Each header line is offered to the search alone, paired with the status line in lines[0], so
  // the first pair that yields a value names the line it came from. Starting at 1 skips the status
  // line, and with an empty vector the loop never touches lines[0].
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (web::lastModifiedValue({lines[0], lines[i]})) return lines[i];
  }
  // Reaching this point means the search accepted no single line. A result here is therefore a
  // line that names the field without a usable value, which lets judgeLastModified tell a bad line
  // from an absent one.
  return headerLineNamed(lines, web::kLastModifiedName);
}

// Fills outcome.lastModified as well as reporting it, so checkHead must call this before it
// returns the outcome.
void judgeLastModified(const std::vector<std::string>& lines, HeadOutcome& outcome,
                       Report& report) {
  const std::optional<std::string> line = lastModifiedLine(lines);
  // The time is taken from the whole header, while `line` serves only to show the source in the
  // report; that is why a missing `line` is tolerated with value_or in the branch below.
  outcome.lastModified = web::lastModifiedOf(lines);
  if (outcome.lastModified) {
    report.ok("Last-Modified", quoted(line.value_or("")) + " found by the launcher's search: " +
                                   instantText(*outcome.lastModified));
  } else if (!line) {
    report.fail("Last-Modified",
                "no such line: a launcher cannot tell when the program changed "
                "and updates nothing");
  } else {
    report.fail("Last-Modified",
                quoted(*line) + ": the launcher's search finds no HTTP date it reads here");
  }
}

// `begun` has to be taken before the request is sent, as the elapsed time is worked out here. A
// 404 that still carries a Last-Modified gives a warn, not a FAIL.
void judgeHeadStatus(int status, Report& report, Clock::time_point begun) {
  const std::string text = "status " + std::to_string(status) + " in " + secondsSince(begun);
  if (status == 200) {
    report.ok("HEAD", text);
  } else {
    report.warn("HEAD", text + "; a launcher takes its Last-Modified all the same");
  }
}

// The GET must not name another time than the HEAD's (a cache's older copy, another edge).
void checkSameFile(const net::HttpClient& client,
                   const std::optional<platform::FileTime>& announced) {
  // Called from onDocBegin during client.get(), when the header lines can already be read. With no
  // announced time there is nothing to contradict, so every answer passes.
  if (!announced || web::servesAnnouncedFile(client.headerLines(), *announced)) return;
  // Parsed again only for the message; an answer whose time cannot be read is described as
  // "another".
  const std::optional<platform::FileTime> served = web::lastModifiedOf(client.headerLines());
  throw AnotherFile("the download's Last-Modified is " +
                    (served ? instantText(*served) : std::string("another")) + ", the HEAD's " +
                    instantText(*announced) + ": a launcher fails the download");
}

void judgeServedTime(const net::HttpClient& client,
                     const std::optional<platform::FileTime>& announced, Report& report) {
  // Runs only after client.get() has returned, so checkSameFile has already let this answer
  // through. That is why the last branch can call the time the HEAD's without comparing again.
  const std::optional<platform::FileTime> served = web::lastModifiedOf(client.headerLines());
  if (!announced) {
    report.warn("GET Last-Modified", "not compared: the HEAD gave no time");
  } else if (!served) {
    report.warn("GET Last-Modified", "none the launcher reads; it takes the download all the same");
  } else {
    report.ok("GET Last-Modified", "the HEAD's, " + instantText(*served));
  }
}

// Transfer-Encoding is tested first and fails whatever its value, so an answer with both fields
// gets one line, about the transfer. A Content-Encoding of "identity" changes no bytes and is not
// failed.
void judgeEncodings(const net::HttpClient& client, Report& report) {
  const auto& lines = client.headerLines();
  const std::optional<std::string> transfer = headerLineNamed(lines, "Transfer-Encoding");
  const std::optional<std::string> content = headerLineNamed(lines, "Content-Encoding");
  if (transfer) {
    report.fail("encoding", quoted(*transfer) +
                                ": the launcher's HTTP/1.0 client keeps the body as it comes, "
                                "chunk framing included, so the file cannot match its signature");
  } else if (content && client.contentEncoding() != "identity") {
    report.fail("encoding", quoted(*content) +
                                ": the launcher does not decode a download; the file cannot "
                                "match its signature");
  } else {
    report.ok("encoding", "no Transfer-Encoding or Content-Encoding");
  }
}

// A negative contentLength() means the server announced none. No comparison is needed for "met": a
// body cut short makes client.get() throw, and checkDownload then reports it under this same
// subject.
void judgeLength(const net::HttpClient& client, Report& report) {
  const std::string received = std::to_string(client.receivedCount()) + " bytes";
  if (client.contentLength() < 0) {
    report.warn("Content-Length", "none; " + received +
                                      " until the server closed: a cut connection is caught by "
                                      "the signature only");
  } else {
    report.ok("Content-Length", std::to_string(client.contentLength()) + ", met");
  }
}

void judgeDownloadStatus(const net::HttpClient& client, Report& report, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // An elapsed time of zero gives a rate of 0 instead of a division by zero. For example, 1048576
  // bytes in 2 seconds are 524288 bytes per second, shown as "512 KiB/s".
  const double rate = seconds > 0 ? static_cast<double>(client.receivedCount()) / seconds : 0;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.0f KiB/s", rate / 1024);
  const std::string text = "status " + std::to_string(client.statusCode()) + ", " +
                           std::to_string(client.receivedCount()) + " bytes in " +
                           durationText(elapsed) + " (" + rateText + ")";
  if (client.statusCode() == 200) {
    report.ok("GET", text);
  } else {
    report.warn("GET", text + "; a launcher takes the body all the same");
  }
}

}  // namespace

bool checkProbe(const std::string& url, Report& report) {
  const Clock::time_point begun = Clock::now();
  std::string page;
  // The fetch answers only yes or no, so the line lists all four limits instead of naming the one
  // that was hit.
  if (!launcher::fetchProbePage(url, page)) {
    report.fail("probe", url + " did not arrive whole after " + secondsSince(begun) +
                             " (limits: " + std::to_string(launcher::kProbeIdleLimitSecs) +
                             " s without data, " + std::to_string(web::kMaxFetchTime.count()) +
                             " s in all, " + sizeText(web::kMaxRawBodyBytes) + " as received, " +
                             sizeText(web::kMaxDecodedBytes) +
                             " decoded): a launcher reports no network");
    return false;
  }
  // Arriving whole is not enough: a network's login page served in place of the real one also
  // loads, and only the missing marker gives it away.
  if (!launcher::holdsProbeMarker(page)) {
    report.fail("probe", url + ": " + std::to_string(page.size()) +
                             " bytes without the portal's name: a launcher reports no network");
    return false;
  }
  report.ok("probe", url + ": the portal's name found in " + std::to_string(page.size()) +
                         " bytes, " + secondsSince(begun));
  return true;
}

// The relocations the launcher's client followed, as it followed them.
void reportRelocations(const net::HttpClient& client, Report& report) {
  // Called on the success and the failure path of checkHead, before the HEAD line, so the report
  // shows where the client was led before it shows the result.
  for (const std::string& to : client.relocations()) {
    report.ok("redirect", "followed to " + quoted(to));
  }
}

HeadOutcome checkHead(const std::string& url, Report& report) {
  net::HttpClient client;
  web::setUpHeadRequest(client, url);
  HeadOutcome outcome;
  const Clock::time_point begun = Clock::now();
  try {
    client.head();
  } catch (const net::HttpError& error) {
    // A nonzero status code means a response had begun before the failure. The other fields keep
    // their defaults here: no times, and a length of -1.
    outcome.answered = client.statusCode() != 0;
    // Keeps the exception itself, type included, so that it can be rethrown later. It has to be
    // captured inside the handler, where it is still the current one.
    outcome.failure = std::current_exception();
    reportRelocations(client, report);
    report.fail("HEAD", std::string(error.what()) + ", after " + secondsSince(begun));
    return outcome;
  }
  outcome.answered = true;
  reportRelocations(client, report);
  judgeHeadStatus(client.statusCode(), report, begun);
  judgeLastModified(client.headerLines(), outcome, report);
  outcome.date = dateOf(client.headerLines());
  outcome.contentLength = client.contentLength();
  return outcome;
}

namespace {

// What one HEAD said, as the comparison shows it.
std::string answerText(const HeadOutcome& answer) {
  return "Last-Modified " +
         (answer.lastModified ? instantText(*answer.lastModified) : std::string("none")) +
         ", Content-Length " +
         (answer.contentLength < 0 ? std::string("none") : std::to_string(answer.contentLength)) +
         ", Date " + (answer.date ? instantText(*answer.date) : std::string("none"));
}

bool sameFile(const HeadOutcome& a, const HeadOutcome& b) {
  // Date is left out because it moves on with each answer. Two answers that both lack a
  // Last-Modified compare equal on it, as two empty optionals do, and so do two lengths of -1.
  return a.lastModified == b.lastModified && a.contentLength == b.contentLength;
}

// One more HEAD as the launcher sends it; its own connection, as every request of ours has.
std::string sampleHead(const std::string& url, const HeadOutcome& first, bool& agrees) {
  net::HttpClient client;
  web::setUpHeadRequest(client, url);
  try {
    client.head();
  } catch (const net::HttpError& error) {
    // A HEAD that fails counts as a disagreement, and its error text takes the place of the answer
    // in the list.
    agrees = false;
    return error.what();
  }
  // The values are matched to HeadOutcome's fields by position. lastModified and date have the
  // same type, so swapping them in the struct would still compile and would make sameFile compare
  // the wrong time.
  HeadOutcome answer{true, web::lastModifiedOf(client.headerLines()), dateOf(client.headerLines()),
                     client.contentLength(), nullptr};
  agrees = sameFile(answer, first);
  return answerText(answer);
}

// "2.0 days", "5.5 hours", "90 s": how far apart two clocks are.
std::string roughSpanText(std::int64_t seconds) {
  constexpr double kHour = 60 * 60;
  constexpr double kDay = 24 * kHour;
  char text[32];
  // Expects a span without a sign; the caller passes an absolute value. 172800 gives "2.0 days",
  // 19800 gives 19800 / 3600 = "5.5 hours", and 3599 stays below the hour and gives "3599 s".
  if (seconds >= kDay) {
    std::snprintf(text, sizeof text, "%.1f days", static_cast<double>(seconds) / kDay);
  } else if (seconds >= kHour) {
    std::snprintf(text, sizeof text, "%.1f hours", static_cast<double>(seconds) / kHour);
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  }
  return text;
}

}  // namespace

void checkHeadsAgree(const std::string& url, const HeadOutcome& first, Report& report) {
  // The HEAD already made counts as answer 1, so the loop starts at 2 and sends kHeadSamples - 1
  // new requests. Each is compared with `first`, not with its neighbour.
  std::string answers = "1: " + answerText(first);
  bool allAgree = true;
  for (int i = 2; i <= kHeadSamples; ++i) {
    bool agrees = true;
    answers += "; " + std::to_string(i) + ": " + sampleHead(url, first, agrees);
    // The loop goes on after a disagreement, because the FAIL line lists what every sample said.
    allAgree = allAgree && agrees;
  }
  const std::string asked = std::to_string(kHeadSamples) + " HEADs, each on a new connection";
  if (allAgree) {
    report.ok("HEAD answers", asked + ", agree: " + answerText(first));
    return;
  }
  report.fail("HEAD answers",
              asked + ", disagree (edges or mirrors out of step?): " + answers +
                  ". A launcher whose HEAD and download reach servers that disagree fails the "
                  "download (\"下载失败！\"), at every start until they agree");
}

void judgeServerClock(const std::optional<platform::FileTime>& date, Report& report) {
  // A missing Date is an ok line, since launchers do not use it.
  if (!date) {
    report.ok("server clock", "the HEAD's answer has no Date; launchers do not go by it");
    return;
  }
  const std::int64_t server = platform::unixSecondsOf(*date);
  const std::int64_t here = nowSeconds();
  const std::string times = "the server's Date " + instantText(*date) + ", this computer's clock " +
                            std::to_string(here) + " = " + utcText(here);
  // The slack counts in both directions and includes its limit: a difference of exactly
  // kClockSlackSeconds is still ok.
  if (std::llabs(server - here) <= update::kClockSlackSeconds) {
    report.ok("server clock", times + ": within " + spanText(update::kClockSlackSeconds));
    return;
  }
  report.warn("server clock",
              "the server's clock is " + roughSpanText(std::llabs(server - here)) +
                  (server < here ? " behind" : " ahead of") + " this computer's (" + times +
                  "): the server's clock is off, not the signer's. Launchers go by their own "
                  "clocks, never by the server's Date, so no release is refused for it");
}

namespace {

std::string answerTimes(const web::FetchedSignature& fetched) {
  return std::string("Last-Modified ") +
         (fetched.lastModified ? instantText(*fetched.lastModified) : "none") + ", Date " +
         (fetched.date ? instantText(*fetched.date) : "none");
}

// An answer not newer than the program: the server itself is asked under a URL no cache has
// seen, as the launcher asks, and the two answers compared.
SignatureFetch judgeAnswerAge(const std::string& url, const platform::FileTime& announced,
                              web::FetchedSignature first, Report& report) {
  // Declared outside the try block because the comparisons after it need the second answer.
  web::FetchedSignature fresh;
  try {
    fresh = web::fetchSignature(web::signatureRecheckUrl(url, announced));
  } catch (const net::HttpError& error) {
    report.warn("signature age", "the answer (" + answerTimes(first) +
                                     ") is not newer than the program; asked past any cache, " +
                                     "the server said " + error.what());
    // The first answer is already in hand, so a failed second request costs only a warn, and the
    // first is handed back without a recheck.
    return {std::move(first), std::nullopt, false};
  }
  // The texts are compared before any time is looked at: differing text shows that the first
  // answer is not what the server itself now holds, whatever the two Last-Modified values say.
  if (fresh.text != first.text) {
    report.warn("signature age",
                "a cache answers the signature from before the HEAD's time (" + answerTimes(first) +
                    ", the program's " + instantText(announced) +
                    "): the server itself has another one. A launcher asks past it when the "
                    "cached one is the installed release's or does not match the download, at "
                    "the cost of a second request each start until the cache lets it go; serve "
                    "the signature with a short Cache-Control (see docs/makers.md)");
    return {std::move(first), std::move(fresh), false};
  }
  if (!fresh.lastModified) {
    report.ok("signature age",
              "asked past any cache, the server gives the same signature; "
              "without its Last-Modified a launcher does not take it as newer "
              "than the program");
    return {std::move(first), std::move(fresh), false};
  }
  // Signature first, then the program: the README's order leaves the signature file older than
  // the program. Whether it is the program's own release the digest says (an "upload order"
  // line when not), so its age alone is no fault.
  report.ok("signature age",
            "asked past any cache, the server gives the same signature, written "
            "before the program (" +
                answerTimes(fresh) + "; the program's " + instantText(announced) +
                "), as when the signature is uploaded first");
  // The only return that sets olderThanProgram. It takes a second answer with the same text and
  // with a Last-Modified of its own.
  return {std::move(first), std::move(fresh), true};
}

}  // namespace

std::optional<SignatureFetch> checkSignatureFetch(
    const std::string& url, const std::optional<platform::FileTime>& announced, Report& report) {
  const Clock::time_point begun = Clock::now();
  // With an announced time the URL is built from it, as a launcher does; without one, the plain
  // suffix is appended to the program's URL.
  const std::string at =
      announced ? web::signatureUrl(url, *announced) : url + web::kSignatureSuffix;
  try {
    web::FetchedSignature fetched = web::fetchSignature(at);
    report.ok("signature", at + ": status 200, " + std::to_string(fetched.text.size()) +
                               " bytes (at most " + std::to_string(update::kMaxSignatureFileBytes) +
                               ") in " + secondsSince(begun) + "; " + answerTimes(fetched));
    // The age can be judged only against an announced time. The ok line above is written first
    // because `fetched` is moved away here.
    if (announced && !web::answerPostdates(fetched, *announced)) {
      return judgeAnswerAge(url, *announced, std::move(fetched), report);
    }
    return SignatureFetch{std::move(fetched), std::nullopt, false};
  } catch (const net::HttpError& error) {
    report.fail("signature", at + ": " + error.what() + ", after " + secondsSince(begun));
    return std::nullopt;
  }
}

std::optional<web::FetchedSignature> checkRecheck(const std::string& url,
                                                  const platform::FileTime& announced,
                                                  Report& report) {
  // The same URL form that judgeAnswerAge uses. This function only fetches; comparing the text
  // with the earlier answer is left to the caller.
  const std::string at = web::signatureRecheckUrl(url, announced);
  try {
    web::FetchedSignature fetched = web::fetchSignature(at);
    report.ok("recheck", at + ": status 200, " + std::to_string(fetched.text.size()) +
                             " bytes, asked past any cache as a launcher asks");
    return fetched;
  } catch (const net::HttpError& error) {
    report.fail("recheck", at + ": " + error.what());
    return std::nullopt;
  }
}

std::optional<update::Blake2b512Digest> checkDownload(
    const std::string& url, const std::optional<platform::FileTime>& announced,
    std::chrono::seconds limit, Report& report) {
  net::HttpClient client;
  client.url = url;
  client.profile = web::kDownloadProfile;
  // The launcher's own request and limits, and on top the check's own two (tools/check/Limits.h).
  client.overallTimeout = limit;
  update::Blake2b512 hash;
  std::uint64_t received = 0;
  client.bodySink = [&hash, &received](std::span<const char> piece) {
    // Counted before the test, so the piece that crosses the limit is never hashed. A body of
    // exactly kMaxDownloadBytes still passes.
    received += piece.size();
    if (received > kMaxDownloadBytes) {
      throw std::length_error("more than " + sizeText(kMaxDownloadBytes) +
                              ", which no Windows program reaches: a launcher would write on "
                              "until the server stops, its disk is full or its user cancels");
    }
    hash.update(piece);
  };
  // The callbacks hold references to locals of this function, which is sound because client.get()
  // below runs while all of them are alive.
  client.onDocBegin = [&] { checkSameFile(client, announced); };
  const Clock::time_point begun = Clock::now();
  try {
    client.get();
  } catch (const AnotherFile& error) {
    // AnotherFile does not derive from net::HttpError, so it needs its own handler. The subject is
    // the one judgeServedTime uses when the times agree.
    report.fail("GET Last-Modified", error.what());
    return std::nullopt;
  } catch (const net::HttpError& error) {
    // A close after a status was received means the body ended before its announced length, so the
    // line goes under Content-Length. A close with status code 0 brought no answer at all and
    // stays under GET.
    const bool cutShort =
        error.reason() == net::HttpErrorReason::ClosedEarly && client.statusCode() != 0;
    std::string text = std::string(error.what()) + ", after " + secondsSince(begun) + ", " +
                       std::to_string(client.receivedCount()) + " bytes received";
    // This limit belongs to the check and not to the launcher, so the text says so and names the
    // option that raises it.
    if (error.reason() == net::HttpErrorReason::OverallTimeout) {
      text += ": not done within the check's " + spanText(limit.count()) +
              " (--download-limit). A launcher has no such limit: its user watches the "
              "dialog for as long as bytes come, or cancels";
    }
    report.fail(cutShort ? "Content-Length" : "GET", text);
    return std::nullopt;
  }
  // All four judgements need the finished transfer: its byte count, its header lines and the fact
  // that no exception was thrown.
  judgeDownloadStatus(client, report, Clock::now() - begun);
  judgeLength(client, report);
  judgeEncodings(client, report);
  judgeServedTime(client, announced, report);
  // Returned even when judgeEncodings wrote a FAIL line. nullopt means that the transfer did not
  // complete, so a caller learns of the other failures from the Report.
  return hash.digest();
}

}  // namespace tovu::check
