// The scripted server as the other tests use it: through its client, over our own sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Socket.h"
#include "tests/support/Connect.h"
#include "tests/support/ScriptedServer.h"

namespace tovu::test {
namespace {

using namespace std::string_literals;

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string allByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(ScriptedServer, PlaysTheScriptByteForByteAndRecordsTheHeaderBlockExactly) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("bytes?q=a%20b");
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + allByteValues();
  server.script(path, {Response().send(answer).sendRepeated('\xFF', 3)});
  // Every byte value in a header, a bare LF line end, and a body the record leaves out.
  const std::string header =
      "GET " + path + " HTTP/1.0\r\nX-Bytes: " + allByteValues().substr(128) + "\r\nX-Lf: 1\n\r\n";

  const double before = unixNow();
  const std::string received = server.exchange(header + "body"s);
  const double after = unixNow();

  EXPECT_EQ(received, answer + "\xFF\xFF\xFF");
  const std::vector<RecordedRequest> records = server.requests(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, header);
  EXPECT_GE(records[0].receivedAt, before - 1);
  EXPECT_LE(records[0].receivedAt, after + 1);
}

TEST(ScriptedServer, PlaysTheResponsesInTurnAndRepeatsTheLast) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("turns");
  server.script(path, {Response::http(200, "first"), Response::http(500, "second")});
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";

  EXPECT_EQ(server.exchange(request), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(server.exchange(request),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 6\r\n\r\nsecond");
  }
  EXPECT_EQ(server.requests(path).size(), 3u);
}

TEST(ScriptedServer, SleepStepDelaysWhatFollows) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("sleep");
  constexpr double kSleepSeconds = 0.5;
  server.script(path, {Response().send("a").sleep(kSleepSeconds).send("b")});

  const double start = unixNow();
  EXPECT_EQ(server.exchange("GET " + path + " HTTP/1.0\r\n\r\n"), "ab");
  EXPECT_GE(unixNow() - start, kSleepSeconds * 0.9);
}

TEST(ScriptedServer, UnscriptedPathAnswersNotFound) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("never-scripted");
  EXPECT_TRUE(server.exchange("GET " + path + " HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 404 "));
}

TEST(ScriptedServer, ResetStepDropsTheConnection) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("reset");
  server.script(path, {Response().reset()});
  try {
    server.exchange("GET " + path + " HTTP/1.0\r\n\r\n");
    FAIL() << "the connection ended without a reset";
  } catch (const platform::SocketError& error) {
    EXPECT_EQ(error.reason(), platform::SocketFailure::Io) << error.what();
  }
}

TEST(ScriptedServer, ClosedPortRefusesConnections) {
  const auto deadline = platform::Clock::now() + std::chrono::seconds(10);
  try {
    openConnection("127.0.0.1", ScriptedServer::closedPort(), deadline, [] { return false; });
    FAIL() << "connected to the closed port";
  } catch (const platform::SocketError& error) {
    EXPECT_EQ(error.reason(), platform::SocketFailure::Connect) << error.what();
  }
}

}  // namespace
}  // namespace tovu::test
