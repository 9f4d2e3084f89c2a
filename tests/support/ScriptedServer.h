#pragma once
// Client of the scripted HTTP server (tests/tools/scripted_server.py) that the test harness starts
// once per test run on 127.0.0.1. Each test scripts its own paths (uniquePath), so tests can run
// in parallel against one server.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::test {

// What the server does on one connection, step by step; after the last step it closes.
class Response {
 public:
  Response& send(std::string_view bytes);                  // raw bytes, exactly as given
  Response& sendRepeated(char byte, std::uint64_t count);  // a large body without a fixture file
  Response& sleep(double seconds);                         // pause between pieces
  Response& hang(double seconds);                          // keep the connection open, silent
  Response& reset();                                       // drop the connection with a RST

  // A complete response: status line, the given header lines (each without line end) and a
  // Content-Length line unless `withLength` is false, then the body.
  static Response http(int status, std::string_view body,
                       const std::vector<std::string>& headerLines = {}, bool withLength = true);

  std::string toJson() const;

 private:
  std::vector<std::string> steps_;  // JSON objects
};

struct RecordedRequest {
  std::string bytes;      // the request as received, up to and including the blank line
  double receivedAt = 0;  // seconds since the Unix epoch, server clock (same machine)
};

class ScriptedServer {
 public:
  // The server the harness started (its port comes from the environment). Throws with a clear
  // message when none is running.
  static ScriptedServer& instance();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(std::string_view path) const;
  // A path no other test uses: "/t/<process>/<suite>.<test>/" + suffix, from the running gtest
  // test and a token drawn once per test process (the native and the Windows run of one test
  // may share a server).
  static std::string uniquePath(std::string_view suffix);

  // Connections whose request path (including any query) equals `path` play the responses in
  // turn; the last one repeats. Replaces an earlier script of that path and clears its record.
  void script(std::string_view path, const std::vector<Response>& responses);
  // The requests received for `path`, in order of arrival.
  std::vector<RecordedRequest> requests(std::string_view path);

  // A port on 127.0.0.1 on which nothing listens (connections are refused).
  static std::uint16_t closedPort();

  // The directory whose files the server offers at url("/files/<relative path>"), with
  // Last-Modified from each file's modification time. Tests put their files here.
  std::string filesDir() const;

  // Sends `requestBytes` on a new connection and returns all the server sent until it closed.
  std::string exchange(std::string_view requestBytes) const;

 private:
  explicit ScriptedServer(std::uint16_t port) : port_(port) {}
  std::uint16_t port_;
};

}  // namespace tovu::test
