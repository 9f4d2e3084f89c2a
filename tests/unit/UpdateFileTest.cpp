// The target file update against the scripted server: real downloads into real files, real
// signatures made by minisign at build time.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/HttpDate.h"
#include "net/Limits.h"
#include "platform/Files.h"
#include "platform/Timer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SignatureFixtures.h"
#include "tests/support/TempFolder.h"
#include "update/FileMTimeU.h"
#include "update/UpdateFileU.h"
#include "web/GetUrlModiTimeU.h"
#include "web/SignatureFetch.h"

namespace {

using tovu::net::HttpErrorReason;
using tovu::platform::FileTime;
using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::update::FailureReason;
using tovu::update::SignatureError;
using tovu::update::UpdateNote;
using tovu::update::UpdateOutcome;
using tovu::update::UpdateReason;

// Sent as the program's Last-Modified and parsed back by serverTime(), so the answers and the
// expected file time agree. Other dates are literals chosen around it: 14 Dec is one day earlier,
// 10:00:01 one second later. Move this date and those have to move with it.
constexpr char kServerDate[] = "Tue, 15 Dec 2026 10:00:00 GMT";
// Has to differ from the signed fixture's bytes, or a kept target could not be told from a
// replaced one.
constexpr char kOldBytes[] = "the old program";

// The parsed date is dereferenced unchecked, so kServerDate must stay a date that parseHttpDate
// accepts.
FileTime serverTime() { return *tovu::net::parseHttpDate(kServerDate); }
// File times count 100 ns steps, 10,000,000 to the second. A negative offset works through
// unsigned wrap-around: -1 becomes 2^64 - 10,000,000, and adding that to the server's time lands
// 10,000,000 steps before it. The tests pass 1 and -86400, one second later and one day earlier.
FileTime secondsFromServerTime(long long seconds) {
  return FileTime::fromValue(serverTime().value() +
                             static_cast<std::uint64_t>(seconds * 10000000LL));
}

// Binary mode keeps Windows from translating line ends, which would spoil the comparison with the
// fixture's bytes. A file that cannot be opened reads as an empty string, so a missing target
// shows up as a content mismatch.
std::string readFile(const tovu::platform::Path& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, flushed and closed at the end of the statement. That matters to the
// caller, which sets the file's time next: bytes written out later would move the time again.
void writeFile(const tovu::platform::Path& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

FileTime fileTime(const tovu::platform::Path& path) {
  FileTime time;
  tovu::update::GetFileMTime(path, time);
  return time;
}

// The announced length is a parameter of its own, apart from the bytes really sent. A HEAD answer
// can thus announce a body it does not carry, and a cut download can promise more than it
// delivers. The block ends with the blank line, so a body is appended directly.
std::string headerBlock(std::size_t announced, const char* lastModified = kServerDate) {
  return std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + lastModified +
         "\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
}

// Old: other bytes, a day older than the server's time; SameRelease: the signed program's own
// bytes under an older time (a re-upload, another edge, a FAT32 copy).
enum class Local { Absent, Old, Current, OneSecondNewer, SameRelease };
// How the program's GET is answered, see getResponse. The two Slow values also make the test arm a
// timer that interferes while the transfer is paused: one raises SIGINT, the other opens the
// target.
enum class Body {
  Full,
  CutShort,
  NotFound,
  Stalls,
  SlowForCancel,
  SlowWhileTargetHeld,
  OtherLastModified
};

// What the program's HEAD answers (on a reachable server): its time, a 404, or a 200 without
// Last-Modified.
enum class Head { Answers, NotFound, NoLastModified };

// A marker, not a fixture name: the test recognises it by content and writes a text that is no
// signature instead of reading a fixture.
constexpr char kGarbageKept[] = "(garbage)";

// One scenario: what lies on the disk, what the server answers and what must come of it. The rows
// use designated initialisers, which have to follow the order of declaration, so a new field needs
// a default and a place that fits the existing rows. The first four fields have no default; a row
// that left out local or replaced would silently get Local::Absent or false.
struct Row {
  const char* name;
  Local local;
  UpdateOutcome outcome;
  // Whether the target ends up written from the download, a first install included. It is separate
  // from outcome: the two rows where the same release is offered again end as Current, yet the
  // file and its time must stay as they were.
  bool replaced;
  Body body = Body::Full;
  const char* signature = "tovu.exe.minisig";  // nullptr: the server has none
  // When false, the URL names a closed port. The scripted server then sees nothing, and the
  // request counts are not checked.
  bool reachable = true;
  // Rows whose download shows a message or needs a click run where no window waits for a user.
  bool consoleOnly = false;
  // Rows that need a file held open to block its replacement, which only Windows does.
  bool windowsOnly = false;
  // The signature kept beside the local program before the run (a fixture, or kGarbageKept).
  const char* kept = nullptr;
  // Whether the program's GET is sent (after its HEAD); refused signatures stop before it.
  bool fetched = true;
  // The signature answer's Last-Modified and Date lines, when it has them.
  const char* signatureLastModified = nullptr;
  const char* signatureDate = nullptr;
  // Signature requests when the times differ: a second one past any cache when the first
  // answer is the installed release's and not newer than the program.
  std::size_t signatureFetches = 1;
  // The second signature answer (the one past any cache), when it differs from the first.
  const char* recheckSignature = nullptr;
  // Whether the second one was asked because the download did not match the first.
  bool recheckedAfterDownload = false;
  // The reason the result carries: none when the update went through.
  std::optional<FailureReason> reason = std::nullopt;
  // With any value but Answers the update ends at the HEAD, so such a row also sets fetched to
  // false and signatureFetches to 0.
  Head head = Head::Answers;
};

// The fields of a row have to agree with each other. Take the replay row: the kept
// tovu.exe.minisig is newer than the offered earlier.minisig, so the update is refused after one
// signature request and before the GET. Hence fetched is false, signatureFetches stays 1, and
// target and kept signature must be unchanged. For a Current row fetched and signatureFetches are
// not consulted, since it sends just the HEAD.
const Row kRows[] = {
    {.name = "current: only the HEAD",
     .local = Local::Current,
     .outcome = UpdateOutcome::Current,
     .replaced = false},
    {.name = "absent: installed",
     .local = Local::Absent,
     .outcome = UpdateOutcome::Current,
     .replaced = true},
    {.name = "old: replaced",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true},
    {.name = "server one second older than local: still replaced",
     .local = Local::OneSecondNewer,
     .outcome = UpdateOutcome::Current,
     .replaced = true},
    // A HEAD that fails gives its own reason to the result; one that answers without a usable
    // time, NoServerTime.
    {.name = "unreachable, present",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::Full,
     .signature = "tovu.exe.minisig",
     .reachable = false,
     .reason = HttpErrorReason::Connect},
    {.name = "unreachable, absent",
     .local = Local::Absent,
     .outcome = UpdateOutcome::FailedAbsent,
     .replaced = false,
     .body = Body::Full,
     .signature = "tovu.exe.minisig",
     .reachable = false,
     .reason = HttpErrorReason::Connect},
    {.name = "the HEAD has a bad status",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .fetched = false,
     .signatureFetches = 0,
     .reason = HttpErrorReason::BadStatus,
     .head = Head::NotFound},
    {.name = "the HEAD answers without Last-Modified",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .fetched = false,
     .signatureFetches = 0,
     .reason = UpdateReason::NoServerTime,
     .head = Head::NoLastModified},
    {.name = "no signature",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = nullptr,
     .fetched = false,
     .reason = HttpErrorReason::BadStatus},
    {.name = "no signature, absent",
     .local = Local::Absent,
     .outcome = UpdateOutcome::FailedAbsent,
     .replaced = false,
     .signature = nullptr,
     .fetched = false,
     .reason = HttpErrorReason::BadStatus},
    {.name = "signed by another key",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "other-key.minisig",
     .fetched = false,
     .reason = SignatureError::KeyIdMismatch},
    // A download that does not match the offered signature: the server is asked once more past
    // any cache (one that ignores no-cache may keep an older signature under this URL), and
    // that signature is judged by the release rule and against the bytes already downloaded.
    {.name = "signature of other bytes, asked again: the same",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::Full,
     .signature = "other-bytes.minisig",
     .signatureFetches = 2,
     .recheckedAfterDownload = true,
     .reason = SignatureError::BadSignature},
    {.name = "a cache's signature of other bytes, the server's matches: installed, one download",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .signature = "other-bytes.minisig",
     .signatureFetches = 2,
     .recheckSignature = "tovu.exe.minisig",
     .recheckedAfterDownload = true},
    {.name = "the same for a first install",
     .local = Local::Absent,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .signature = "other-bytes.minisig",
     .signatureFetches = 2,
     .recheckSignature = "tovu.exe.minisig",
     .recheckedAfterDownload = true},
    {.name = "the server's signature, asked after the mismatch, is refused by the rule",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "between-other.minisig",
     .kept = "earlier.minisig",
     .signatureFetches = 2,
     .recheckSignature = "earlier-other.minisig",
     .recheckedAfterDownload = true,
     .reason = UpdateReason::SameTimestamp},
    {.name =
         "the server's signature, asked after the mismatch, is the kept one: the mismatch stands",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "between-other.minisig",
     .kept = "earlier.minisig",
     .signatureFetches = 2,
     .recheckSignature = "earlier.minisig",
     .recheckedAfterDownload = true,
     .reason = SignatureError::BadSignature},
    {.name = "a signature already asked past any cache is not asked a third time",
     .local = Local::SameRelease,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "earlier.minisig",
     .kept = "earlier.minisig",
     .signatureFetches = 2,
     .recheckSignature = "between-other.minisig",
     .reason = SignatureError::BadSignature},
    {.name = "trusted comment names another file",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "names-other.minisig",
     .fetched = false,
     .reason = SignatureError::WrongFileName},
    {.name = "legacy signature",
     .local = Local::Absent,
     .outcome = UpdateOutcome::FailedAbsent,
     .replaced = false,
     .signature = "legacy.minisig",
     .fetched = false,
     .reason = SignatureError::UnsupportedAlgorithm},
    {.name = "no timestamp in the trusted comment",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "only-field.minisig",
     .fetched = false,
     .reason = SignatureError::NoTimestamp},
    {.name = "replay: an older release over a newer one",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "earlier.minisig",
     .kept = "tovu.exe.minisig",
     .fetched = false,
     .reason = UpdateReason::OlderRelease},
    {.name = "a newer release over an older one",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = "earlier.minisig"},
    {.name = "same release under a new time, signature answer dated after it: its time stays",
     .local = Local::SameRelease,
     .outcome = UpdateOutcome::Current,
     .replaced = false,
     .kept = "tovu.exe.minisig",
     .fetched = false,
     .signatureLastModified = kServerDate,
     .signatureDate = kServerDate,
     .signatureFetches = 2},
    {.name = "same release, signature older than the program: its time stays, asked again",
     .local = Local::SameRelease,
     .outcome = UpdateOutcome::Current,
     .replaced = false,
     .kept = "tovu.exe.minisig",
     .fetched = false,
     .signatureLastModified = "Mon, 14 Dec 2026 10:00:00 GMT",
     .signatureFetches = 2},
    {.name = "another signature with the installed release's timestamp: refused",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "earlier-other.minisig",
     .kept = "earlier.minisig",
     .fetched = false,
     .reason = UpdateReason::SameTimestamp},
    // A release refused as signed ahead of this computer's clock shows a message of its own.
    {.name = "signed more than a day after this computer's clock, under a kept floor: refused",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "later.minisig",
     .consoleOnly = true,
     .kept = "earlier.minisig",
     .fetched = false,
     .reason = SignatureError::FutureTimestamp},
    {.name = "the same, whatever Date the answer carries",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .signature = "later.minisig",
     .consoleOnly = true,
     .kept = "earlier.minisig",
     .fetched = false,
     .signatureDate = "Sat, 01 Jan 2101 00:00:00 GMT",
     .reason = SignatureError::FutureTimestamp},
    {.name = "signed far ahead, nothing kept: never installed, a first install included",
     .local = Local::Absent,
     .outcome = UpdateOutcome::FailedAbsent,
     .replaced = false,
     .signature = "later.minisig",
     .consoleOnly = true,
     .fetched = false,
     .reason = SignatureError::FutureTimestamp},
    {.name = "a kept timestamp far ahead of this computer's clock is a floor all the same",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .kept = "later.minisig",
     .fetched = false,
     .reason = UpdateReason::OlderRelease},
    {.name = "same signature, local copy corrupted: downloaded",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = "tovu.exe.minisig"},
    {.name = "a kept signature of another key counts as none",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = "other-key.minisig"},
    {.name = "a malformed kept signature counts as none",
     .local = Local::Old,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = kGarbageKept},
    // The program deleted (or quarantined), its kept signature left: still the floor.
    {.name = "a kept signature without its program: an older release is refused",
     .local = Local::Absent,
     .outcome = UpdateOutcome::FailedAbsent,
     .replaced = false,
     .signature = "earlier.minisig",
     .kept = "tovu.exe.minisig",
     .fetched = false,
     .reason = UpdateReason::OlderRelease},
    {.name = "a kept signature without its program: a newer release is installed",
     .local = Local::Absent,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = "earlier.minisig"},
    {.name = "a kept signature without its program: its release is downloaded again",
     .local = Local::Absent,
     .outcome = UpdateOutcome::Current,
     .replaced = true,
     .kept = "tovu.exe.minisig"},
    {.name = "the GET answers with another Last-Modified",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::OtherLastModified,
     .consoleOnly = true,
     .reason = UpdateReason::OtherLastModified},
    {.name = "download cut short",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::CutShort,
     .signature = "tovu.exe.minisig",
     .reachable = true,
     .consoleOnly = true,
     .reason = HttpErrorReason::ClosedEarly},
    {.name = "download fails",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::NotFound,
     .signature = "tovu.exe.minisig",
     .reachable = true,
     .consoleOnly = true,
     .reason = HttpErrorReason::BadStatus},
    {.name = "download stalls past the idle limit",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::Stalls,
     .consoleOnly = true,
     .reason = HttpErrorReason::IdleTimeout},
    {.name = "download cancelled",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::SlowForCancel,
     .signature = "tovu.exe.minisig",
     .reachable = true,
     .consoleOnly = true,
     .reason = UpdateReason::Cancelled},
    {.name = "rename fails: target opened without delete sharing after the check",
     .local = Local::Old,
     .outcome = UpdateOutcome::FailedKept,
     .replaced = false,
     .body = Body::SlowWhileTargetHeld,
     .signature = "tovu.exe.minisig",
     .reachable = true,
     .consoleOnly = false,
     .windowsOnly = true,
     .reason = UpdateReason::Rename},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

#ifdef _WIN32
// Rows marked consoleOnly are skipped where this is false, rows marked windowsOnly where it is
// true. A row with both marks would run nowhere.
constexpr bool kConsoleUi = false;
#else
constexpr bool kConsoleUi = true;
#endif

// Every case but NotFound announces the program's full size, whatever it then sends. The cases
// that split the body at byte 1000 need a fixture at least that long, since substr throws when its
// start lies past the end.
Response getResponse(Body body, const std::string& program) {
  switch (body) {
    case Body::Full:
      return Response().send(headerBlock(program.size()) + program);
    // Announces everything and sends half, so the connection closes with bytes outstanding. For a
    // program of 5000 bytes, 2500 arrive and 2500 are missing, which the client must report as
    // ClosedEarly.
    case Body::CutShort:
      return Response().send(headerBlock(program.size()) + program.substr(0, program.size() / 2));
    case Body::NotFound:
      return Response::http(404, "not here");
    // The pause is computed from the client's own limit, so the row still stalls long enough when
    // that limit changes: a limit of 30 s would give 35 s. The row takes at least the idle limit
    // to run.
    case Body::Stalls:
      // Silent past the idle limit after the first piece, then nothing more.
      return Response()
          .send(headerBlock(program.size()) + program.substr(0, 1000))
          .sleep(std::chrono::duration<double>(tovu::net::kIdleTimeout).count() + 5);
    // The body is complete and matches its signature. Just the date differs from the HEAD's, by
    // one day, so a refusal can come from nothing else.
    case Body::OtherLastModified:
      return Response().send(headerBlock(program.size(), "Mon, 14 Dec 2026 10:00:00 GMT") +
                             program);
    // The pause leaves a gap for the test's 500 ms timer: the target is opened while the download
    // waits, and the remaining bytes arrive at about 1.5 s, so the rename comes after the file is
    // held.
    case Body::SlowWhileTargetHeld:
      return Response()
          .send(headerBlock(program.size()) + program.substr(0, 1000))
          .sleep(1.5)
          .send(program.substr(1000));
    // The pause is far longer than the 700 ms after which the test raises SIGINT, so the download
    // cannot finish before it is cancelled.
    case Body::SlowForCancel:
      return Response()
          .send(headerBlock(program.size()) + program.substr(0, 1000))
          .sleep(10)
          .send(program.substr(1000));
  }
  return {};
}

// Answers carry headers and no body, as HTTP demands for a HEAD, even where Content-Length names
// the program's size.
Response headResponse(Head head, const std::string& program) {
  switch (head) {
    case Head::Answers:
      return Response().send(headerBlock(program.size()));
    case Head::NotFound:
      return Response::http(404, "not here");
    // Written out by hand because headerBlock puts in a Last-Modified line every time. The status
    // is still 200, which makes the result NoServerTime and not BadStatus.
    case Head::NoLastModified:
      return Response().send("HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(program.size()) + "\r\nConnection: close\r\n\r\n");
  }
  return {};
}

// As the launcher asks: the HEAD first, then the update with its whole answer.
tovu::update::UpdateResult updateWithItsHead(const std::string& url,
                                             const tovu::platform::Path& target) {
  // The HEAD's answer is handed to UpdateFile, which does not ask for it again. The request counts
  // in the test rest on that: one HEAD per run, plus one GET when the program is downloaded.
  return tovu::update::UpdateFile(url, target, tovu::test::sigFixtureKeyLine("test.pub"),
                                  tovu::web::answerOf(tovu::web::ModiTimeRequest(url)));
}

// Holds no state. Rows share the one scripted server and are kept apart by a unique path and a
// temporary folder each.
class UpdateFileTest : public ::testing::TestWithParam<Row> {};

// Scripts the server from the row, lays out the folder, arms a timer for the rows that need
// interference, and runs the update once. Then it compares the result, the files on the disk and
// the requests the server saw. Rows that replaced the target run a second time, to show that the
// installed file now counts as current.
TEST_P(UpdateFileTest, OutcomeFileAndRequests) {
  const Row& row = GetParam();
  if (row.windowsOnly && kConsoleUi) {
    GTEST_SKIP() << "POSIX replaces a file that is held open; nothing to block the rename";
  }
  if (row.consoleOnly && !kConsoleUi) {
    GTEST_SKIP() << "shows a message or needs a click: an end-to-end scenario with the window "
                    "driver covers it";
  }
  ScriptedServer& server = ScriptedServer::instance();
  const std::string program = tovu::test::readSigFixture("tovu.exe");
  // The server outlives the row and records requests by path. A path of its own keeps the counts
  // below free of other rows' requests.
  const std::string path = ScriptedServer::uniquePath("swi/tovu/tovu.exe");
  // The answer for the second run, which just the replaced rows make. It is a good HEAD whatever
  // row.head says.
  const Response head = Response().send(headerBlock(program.size()));
  // The order is that of the requests: HEAD, GET, and the HEAD of the next run. A row that stops
  // before the GET leaves the later answers unused.
  server.script(path, {headResponse(row.head, program), getResponse(row.body, program), head});
  if (row.signature != nullptr) {
    const std::string text = tovu::test::readSigFixture(row.signature);
    std::string lines =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
    if (row.signatureLastModified)
      lines += std::string("Last-Modified: ") + row.signatureLastModified + "\r\n";
    if (row.signatureDate) lines += std::string("Date: ") + row.signatureDate + "\r\n";
    // Scripted without the query: it plays for any, as a static server ignores the query.
    std::vector<Response> answers = {Response().send(lines + "Connection: close\r\n\r\n" + text)};
    // A second answer is scripted just where it differs. Otherwise the single one has to serve
    // both requests, as in the row whose signature is asked again and comes back the same.
    if (row.recheckSignature) {
      const std::string recheck = tovu::test::readSigFixture(row.recheckSignature);
      answers.push_back(
          Response().send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(recheck.size()) +
                          "\r\nConnection: close\r\n\r\n" + recheck));
    }
    server.script(path + ".minisig", answers);
  } else {
    // A missing signature is a 404 and not an absent script, which is why those rows expect
    // BadStatus.
    server.script(path + ".minisig", {Response::http(404, "no signature")});
  }
  const std::string url =
      row.reachable ? server.url(path)
                    : "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort()) + path;

  tovu::test::TempFolder folder;
  const auto target = folder.path("tovu.exe");
  const auto keptPath = folder.path("tovu.exe.minisig");
  FileTime oldTime{};
  // SameRelease starts with the signed program's own bytes. The checks after the run compare with
  // oldBytes and so fit both kinds of local file.
  const std::string oldBytes = row.local == Local::SameRelease ? program : kOldBytes;
  if (row.local != Local::Absent) {
    writeFile(target, oldBytes);
    // Old and SameRelease share the last branch: 86400 seconds before the server's time, 14 Dec
    // 2026 10:00:00 GMT. The time has to be set after the bytes are written, since writing would
    // change it.
    oldTime = row.local == Local::Current          ? serverTime()
              : row.local == Local::OneSecondNewer ? secondsFromServerTime(1)
                                                   : secondsFromServerTime(-86400);
    // Stops the row on failure: with a wrong local time the update would take another path, and
    // the checks below would say nothing about the scenario.
    ASSERT_TRUE(tovu::update::SetFileMTime(target, oldTime));
  }
  std::string keptBefore;
  if (row.kept != nullptr) {
    // One side is made a std::string so that the contents are compared. Two const char pointers
    // would be compared by address.
    keptBefore = row.kept == std::string(kGarbageKept) ? std::string("not a signature\n")
                                                       : tovu::test::readSigFixture(row.kept);
    writeFile(keptPath, keptBefore);
  }

  // Declared empty first so that the handler can capture the optional and reach the timer through
  // it, even though the timer is made afterwards. Timers fire from within event-loop waits, so the
  // handler runs inside the blocking update call.
  std::optional<tovu::platform::Timer> cancel;
  if (row.body == Body::SlowForCancel) {
    // Ctrl-C is the console dialog's cancel button; pressed once the transfer runs.
    cancel.emplace(std::chrono::milliseconds(700), [&cancel] {
      // Disabled first, so that the signal is raised once and not again at the next interval.
      cancel->setEnabled(false);
      // The default action of SIGINT ends the process, so the dialog's own handling must be in
      // place by now. The delay has to cover the HEAD and the signature request, since the timer
      // starts before either is sent.
      std::raise(SIGINT);
    });
    cancel->setEnabled(true);
  }

  // Lives outside the handler, so that the file stays open after the handler returns and until the
  // update has tried its rename.
  std::optional<tovu::platform::InputFile> holder;
  std::optional<tovu::platform::Timer> hold;
  if (row.body == Body::SlowWhileTargetHeld) {
    // Opened for reading without delete sharing once the in-use check has passed.
    hold.emplace(std::chrono::milliseconds(500), [&] {
      // Fires once; a repeat would assign a fresh handle to holder at each interval.
      hold->setEnabled(false);
      holder = tovu::platform::InputFile::open(target);
    });
    // The 500 ms run from here, before the HEAD is sent. They must end after the update's in-use
    // check and before the body's last piece arrives.
    hold->setEnabled(true);
  }

  const tovu::update::UpdateResult result = updateWithItsHead(url, target);

  EXPECT_EQ(result.outcome, row.outcome);
  // Compared on its own, so that a missing or an unexpected failure is reported even though the
  // next check then has nothing to compare.
  EXPECT_EQ(result.failure.has_value(), row.reason.has_value());
  if (result.failure && row.reason) {
    EXPECT_EQ(result.failure->reason, *row.reason) << result.failure->line();
  }
  // The installed release offered again is asked past any cache before its time is kept; a
  // download that does not match its signature, before the update fails.
  EXPECT_EQ(result.noted(UpdateNote::AskedPastCaches),
            row.signatureFetches > 1 && !row.recheckedAfterDownload);
  // Example: with two signature fetches, recheckedAfterDownload true expects RecheckMismatch alone
  // and false expects AskedPastCaches alone. With one fetch neither note may be set.
  EXPECT_EQ(result.noted(UpdateNote::RecheckMismatch), row.recheckedAfterDownload);
  // Lets go of the target before the checks read it. For rows that never opened it this does
  // nothing.
  holder.reset();
  if (row.replaced) {
    EXPECT_EQ(readFile(target), program);
    // The file must carry the server's time, not the moment of the download, or the next run would
    // see a difference and download again. In the row that starts one second newer, this sets the
    // time back.
    EXPECT_EQ(fileTime(target).value(), serverTime().value());
    // The installed release's signature is kept beside it.
    EXPECT_EQ(readFile(keptPath), tovu::test::readSigFixture(
                                      row.recheckSignature ? row.recheckSignature : row.signature));
  } else {
    // A failed first install must leave nothing under the target's name.
    if (row.local == Local::Absent) {
      EXPECT_FALSE(tovu::platform::fileExists(target));
    } else {
      // Bytes and time are both checked. For SameRelease the bytes would match even after a
      // needless replacement, so there the time is what gives it away.
      EXPECT_EQ(readFile(target), oldBytes);
      EXPECT_EQ(fileTime(target).value(), oldTime.value());
    }
    if (row.kept != nullptr) {
      // The kept signature sets the oldest release that may be installed, so a run that replaces
      // nothing must not alter it.
      EXPECT_EQ(readFile(keptPath), keptBefore);
    } else {
      // Had a refused signature been stored, later runs would judge releases against one that was
      // never installed.
      EXPECT_FALSE(tovu::platform::fileExists(keptPath));
    }
  }
  // Neither working file may remain, however the run ended: installed, refused, cut short or
  // cancelled.
  EXPECT_FALSE(tovu::platform::fileExists(folder.path("downtemp.tmp")));
  EXPECT_FALSE(tovu::platform::fileExists(folder.path("tovu.exe.minisig.tmp")));
  if (row.reachable) {
    const bool headOnly = row.local == Local::Current || !row.fetched;
    // One request is the HEAD alone, two are HEAD and GET. Rows that ask for the signature again
    // after a mismatch still expect two, which proves that the bytes already downloaded are
    // reused.
    EXPECT_EQ(server.requests(path).size(), headOnly ? 1u : 2u);
    const auto signatureRequests = server.requests(path + ".minisig");
    // When the times are equal, no signature is asked for, whatever the row's count says; its
    // default is 1.
    EXPECT_EQ(signatureRequests.size(), row.local == Local::Current ? 0u : row.signatureFetches);
    // Keyed on the program's Last-Modified, so that no cache holds an answer to it from before
    // the program; asked past any cache that obeys a request.
    const std::string seconds = std::to_string(tovu::platform::unixSecondsOf(serverTime()));
    // Cuts out what stands between the scheme and the path. The search starts behind the scheme,
    // whose own slashes it would otherwise find. With host:8080 the slash is at index 16, and 16 -
    // 7 leaves the 9 characters wanted.
    const std::string host =
        url.substr(std::string("http://").size(),
                   url.find('/', std::string("http://").size()) - std::string("http://").size());
    // The count check above does not stop the test when it fails, so the first element is read
    // just when there is one.
    if (!signatureRequests.empty()) {
      // The whole request is compared, header order and HTTP version included, so a change to the
      // client's headers shows up here. For kServerDate the query is 1797328800.
      EXPECT_EQ(signatureRequests[0].bytes,
                "GET " + path + ".minisig?" + seconds +
                    " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHost: " +
                    host + "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    }
    // The second query repeats the seconds and adds a dash, as in 1797328800-. What follows the
    // dash is left open, so just the beginning is compared.
    if (signatureRequests.size() > 1) {
      // The second, past the caches that do not obey: a URL nobody asked before.
      EXPECT_TRUE(
          signatureRequests[1].bytes.starts_with("GET " + path + ".minisig?" + seconds + "-"));
    }
  }

  if (row.replaced) {
    // The next run finds the times equal and asks only for them.
    const std::size_t before = server.requests(path).size();
    // Uses the third scripted answer. A replaced row has seen two requests for the program by now,
    // so the count must go from 2 to 3.
    const tovu::update::UpdateResult next = updateWithItsHead(url, target);
    EXPECT_EQ(next.outcome, UpdateOutcome::Current);
    EXPECT_EQ(next.decision, tovu::update::UpdateDecision::StartCurrent);
    EXPECT_EQ(server.requests(path).size(), before + 1);
    const std::string last = server.requests(path).back().bytes;
    // The blank belongs to the comparison, so that the method is matched as a whole word. The
    // count alone could not tell a HEAD from a GET.
    EXPECT_EQ(last.substr(0, 5), "HEAD ");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateFileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them to be unique. "current: only the HEAD" becomes
                           // current__only_the_HEAD. Two row names that differ in punctuation
                           // alone would collide.
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The download's answer is of the announced file unless a Last-Modified the launcher reads says
// another time.
TEST(ServesAnnouncedFile, OnlyAnotherReadableTimeIsAnotherFile) {
  // Hides the outer Row inside this test; the two have nothing in common.
  struct Row {
    const char* name;
    std::vector<std::string> lines;  // after the status line
    bool same;
  };
  // A missing or unreadable date counts as the same file, since it says nothing against the HEAD.
  // The header's name is matched in either case, the blank after the colon is optional, and the
  // first of two lines decides.
  const std::vector<Row> rows = {
      {"the HEAD's time", {std::string("Last-Modified: ") + kServerDate}, true},
      {"no Last-Modified", {"Content-Length: 3"}, true},
      {"another time", {"Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT"}, false},
      {"a second later", {"Last-Modified: Tue, 15 Dec 2026 10:00:01 GMT"}, false},
      {"not a date", {"Last-Modified: yesterday"}, true},
      {"another time in lower case", {"last-modified: Mon, 14 Dec 2026 10:00:00 GMT"}, false},
      {"another time without a blank", {"Last-Modified:Mon, 14 Dec 2026 10:00:00 GMT"}, false},
      {"the first of two lines counts",
       {std::string("Last-Modified: ") + kServerDate,
        "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT"},
       true},
  };
  for (const Row& row : rows) {
    // Puts the row's name into a failure message, which would otherwise not say which turn of the
    // loop failed.
    SCOPED_TRACE(row.name);
    // The status line comes first, as in a real answer, and the row's headers are appended behind
    // it.
    std::vector<std::string> lines = {"HTTP/1.1 200 OK"};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(tovu::web::servesAnnouncedFile(lines, serverTime()), row.same);
  }
}

TEST(FileTime, ComparesBothHalves) {
  // The inner parentheses are needed: the preprocessor does not treat braces as grouping and would
  // split the macro's argument at their commas. The two unequal cases differ in one half each, so
  // a comparison that ignored either half would fail.
  EXPECT_TRUE((FileTime{1, 2} == FileTime{1, 2}));
  EXPECT_FALSE((FileTime{1, 2} == FileTime{1, 3}));
  EXPECT_FALSE((FileTime{1, 2} == FileTime{0, 2}));
}

}  // namespace
