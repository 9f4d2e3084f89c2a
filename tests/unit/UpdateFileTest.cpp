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

#include "net/HttpDate.h"
#include "platform/Files.h"
#include "platform/Timer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SignatureFixtures.h"
#include "tests/support/TempFolder.h"
#include "update/FileMTimeU.h"
#include "update/UpdateFileU.h"

namespace {

using tovu::platform::FileTime;
using tovu::test::Response;
using tovu::test::ScriptedServer;

constexpr char kServerDate[] = "Tue, 15 Dec 2026 10:00:00 GMT";
constexpr char kOldBytes[] = "the old program";

FileTime serverTime() { return *tovu::net::parseHttpDate(kServerDate); }
FileTime secondsFromServerTime(long long seconds) {
  return FileTime::fromValue(serverTime().value() +
                             static_cast<std::uint64_t>(seconds * 10000000LL));
}

std::string readFile(const tovu::platform::Path& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const tovu::platform::Path& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

FileTime fileTime(const tovu::platform::Path& path) {
  FileTime time;
  tovu::update::GetFileMTime(path, time);
  return time;
}

std::string headerBlock(std::size_t announced) {
  return std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + kServerDate +
         "\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
}

enum class Local { Absent, Old, Current, OneSecondNewer };
enum class Body { Full, CutShort, NotFound, SlowForCancel, SlowWhileTargetHeld };

struct Row {
  const char* name;
  Local local;
  int outcome;
  bool replaced;
  Body body = Body::Full;
  const char* signature = "tovu.exe.minisig";  // nullptr: the server has none
  bool reachable = true;
  // Rows whose download shows a message or needs a click run where no window waits for a user.
  bool consoleOnly = false;
  // Rows that need a file held open to block its replacement, which only Windows does.
  bool windowsOnly = false;
};

const Row kRows[] = {
    {"current: only the HEAD", Local::Current, 0, false},
    {"absent: installed", Local::Absent, 0, true},
    {"old: replaced", Local::Old, 0, true},
    {"server one second older than local: still replaced", Local::OneSecondNewer, 0, true},
    {"unreachable, present", Local::Old, 1, false, Body::Full, "tovu.exe.minisig", false},
    {"unreachable, absent", Local::Absent, 2, false, Body::Full, "tovu.exe.minisig", false},
    {"no signature", Local::Old, 1, false, Body::Full, nullptr},
    {"no signature, absent", Local::Absent, 2, false, Body::Full, nullptr},
    {"signed by another key", Local::Old, 1, false, Body::Full, "other-key.minisig"},
    {"signature of other bytes", Local::Old, 1, false, Body::Full, "other-bytes.minisig"},
    {"trusted comment names another file", Local::Old, 1, false, Body::Full, "names-other.minisig"},
    {"legacy signature", Local::Absent, 2, false, Body::Full, "legacy.minisig"},
    {"download cut short", Local::Old, 1, false, Body::CutShort, "tovu.exe.minisig", true, true},
    {"download fails", Local::Old, 1, false, Body::NotFound, "tovu.exe.minisig", true, true},
    {"download cancelled", Local::Old, 1, false, Body::SlowForCancel, "tovu.exe.minisig", true,
     true},
    {"rename fails: target opened without delete sharing after the check", Local::Old, 1, false,
     Body::SlowWhileTargetHeld, "tovu.exe.minisig", true, false, true},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

#ifdef _WIN32
constexpr bool kConsoleUi = false;
#else
constexpr bool kConsoleUi = true;
#endif

Response getResponse(Body body, const std::string& program) {
  switch (body) {
    case Body::Full:
      return Response().send(headerBlock(program.size()) + program);
    case Body::CutShort:
      return Response().send(headerBlock(program.size()) + program.substr(0, program.size() / 2));
    case Body::NotFound:
      return Response::http(404, "not here");
    case Body::SlowWhileTargetHeld:
      return Response()
          .send(headerBlock(program.size()) + program.substr(0, 1000))
          .sleep(1.5)
          .send(program.substr(1000));
    case Body::SlowForCancel:
      return Response()
          .send(headerBlock(program.size()) + program.substr(0, 1000))
          .sleep(10)
          .send(program.substr(1000));
  }
  return {};
}

class UpdateFileTest : public ::testing::TestWithParam<Row> {};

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
  const std::string path = ScriptedServer::uniquePath("swi/tovu/tovu.exe");
  const Response head = Response().send(headerBlock(program.size()));
  server.script(path, {head, getResponse(row.body, program), head});
  if (row.signature != nullptr) {
    server.script(path + ".minisig",
                  {Response::http(200, tovu::test::readSigFixture(row.signature))});
  } else {
    server.script(path + ".minisig", {Response::http(404, "no signature")});
  }
  const std::string url =
      row.reachable ? server.url(path)
                    : "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort()) + path;

  tovu::test::TempFolder folder;
  const auto target = folder.path("tovu.exe");
  FileTime oldTime{};
  if (row.local != Local::Absent) {
    writeFile(target, kOldBytes);
    oldTime = row.local == Local::Current          ? serverTime()
              : row.local == Local::OneSecondNewer ? secondsFromServerTime(1)
                                                   : secondsFromServerTime(-86400);
    ASSERT_TRUE(tovu::update::SetFileMTime(target, oldTime));
  }

  std::optional<tovu::platform::Timer> cancel;
  if (row.body == Body::SlowForCancel) {
    // Ctrl-C is the console dialog's cancel button; pressed once the transfer runs.
    cancel.emplace(std::chrono::milliseconds(700), [&cancel] {
      cancel->setEnabled(false);
      std::raise(SIGINT);
    });
    cancel->setEnabled(true);
  }

  std::optional<tovu::platform::InputFile> holder;
  std::optional<tovu::platform::Timer> hold;
  if (row.body == Body::SlowWhileTargetHeld) {
    // Opened for reading without delete sharing once the in-use check has passed.
    hold.emplace(std::chrono::milliseconds(500), [&] {
      hold->setEnabled(false);
      holder = tovu::platform::InputFile::open(target);
    });
    hold->setEnabled(true);
  }

  const int outcome =
      tovu::update::UpdateFile(url, target, tovu::test::sigFixtureKeyLine("test.pub"));

  EXPECT_EQ(outcome, row.outcome);
  holder.reset();
  if (row.replaced) {
    EXPECT_EQ(readFile(target), program);
    EXPECT_EQ(fileTime(target).value(), serverTime().value());
  } else if (row.local == Local::Absent) {
    EXPECT_FALSE(tovu::platform::fileExists(target));
  } else {
    EXPECT_EQ(readFile(target), kOldBytes);
    EXPECT_EQ(fileTime(target).value(), oldTime.value());
  }
  EXPECT_FALSE(tovu::platform::fileExists(folder.path("downtemp.tmp")));
  if (row.reachable) {
    const std::size_t expectedRequests = row.local == Local::Current ? 1 : 2;
    EXPECT_EQ(server.requests(path).size(), expectedRequests);
  }

  if (row.replaced) {
    // The next run finds the times equal and asks only for them.
    EXPECT_EQ(tovu::update::UpdateFile(url, target, tovu::test::sigFixtureKeyLine("test.pub")), 0);
    EXPECT_EQ(server.requests(path).size(), 3u);
    const std::string third = server.requests(path)[2].bytes;
    EXPECT_EQ(third.substr(0, 5), "HEAD ");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateFileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST(SameFileTime, ComparesBothHalves) {
  using tovu::update::SameFileTime;
  EXPECT_TRUE(SameFileTime({1, 2}, {1, 2}));
  EXPECT_FALSE(SameFileTime({1, 2}, {1, 3}));
  EXPECT_FALSE(SameFileTime({1, 2}, {0, 2}));
}

}  // namespace
