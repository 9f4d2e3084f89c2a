#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/EventLoop.h"
#include "platform/Socket.h"
#include "tests/support/Connect.h"

namespace tovu::test {
namespace {

using platform::Clock;

// How long one control request (or exchange) may take in all, connect to close.
constexpr std::chrono::seconds kControlTimeout{30};
// Bytes read per receive call.
constexpr std::size_t kReceiveChunkBytes = 64 * 1024;

constexpr const char* kNotRunning =
    "scripted server not running: run the tests through ctest (fixture scripted_server)";

std::string hexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

// A JSON string literal whose characters U+0000..U+00FF stand for the bytes of `bytes`.
std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
    } else {
      out += "\\u00" + hexByte(byte);
    }
  }
  return out + "\"";
}

bool isUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Every byte but the unreserved ones (RFC 3986 section 2.3) as %XX.
std::string percentEncode(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += isUnreserved(byte) ? std::string(1, c) : "%" + hexByte(byte);
  }
  return out;
}

// Tells this test process's paths from those of another process using the same server.
const std::string& processToken() {
  static const std::string token = [] {
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 4; ++i) hex += hexByte(static_cast<unsigned char>(random()));
    return hex;
  }();
  return token;
}

std::string formatSeconds(double seconds) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.17g", seconds);
  return text.data();
}

std::string reasonPhrase(int status) {
  struct Reason {
    int status;
    const char* phrase;
  };
  static constexpr Reason kReasons[] = {
      {200, "OK"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {407, "Proxy Authentication Required"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
  };
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return reason.phrase;
  }
  return "Status";
}

// Waits until `socket` is ready for `direction`; throws when the deadline passes or the
// application quits.
void awaitReady(const platform::Socket& socket, platform::SocketDirection direction,
                Clock::time_point deadline) {
  for (;;) {
    switch (platform::waitForSocket(socket.native(), direction, deadline)) {
      case platform::WaitResult::Ready:
        return;
      case platform::WaitResult::Interrupted:
        break;
      case platform::WaitResult::TimedOut:
        throw std::runtime_error("scripted server: no answer within " +
                                 std::to_string(kControlTimeout.count()) + " s");
      case platform::WaitResult::Quit:
        throw std::runtime_error("scripted server: application quit during a control request");
    }
  }
}

void sendAll(platform::Socket& socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const std::size_t sent = socket.send(std::span<const char>(bytes.data(), bytes.size()));
    if (sent == 0) awaitReady(socket, platform::SocketDirection::Write, deadline);
    bytes.remove_prefix(sent);
  }
}

std::string receiveUntilClosed(platform::Socket& socket, Clock::time_point deadline) {
  std::string received;
  std::array<char, kReceiveChunkBytes> buffer{};
  for (;;) {
    const std::optional<std::size_t> count = socket.receive(buffer);
    if (!count) {
      awaitReady(socket, platform::SocketDirection::Read, deadline);
    } else if (*count == 0) {
      return received;
    } else {
      received.append(buffer.data(), *count);
    }
  }
}

std::string exchangeWith(std::uint16_t port, std::string_view requestBytes) {
  const Clock::time_point deadline = Clock::now() + kControlTimeout;
  std::optional<platform::Socket> socket =
      openConnection("127.0.0.1", port, deadline, [] { return false; });
  if (!socket) throw std::runtime_error("scripted server: application quit during connect");
  sendAll(*socket, requestBytes, deadline);
  return receiveUntilClosed(*socket, deadline);
}

// Sends one control request and returns the body of its 200 answer.
std::string control(std::uint16_t port, std::string_view method, const std::string& target,
                    std::string_view body = {}) {
  std::string request = std::string(method) + " " + target + " HTTP/1.0\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  const std::string answer = exchangeWith(port, request);
  const std::size_t headerEnd = answer.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    throw std::runtime_error("scripted server: incomplete answer to " + target + ": " + answer);
  }
  const std::string statusLine = answer.substr(0, answer.find("\r\n"));
  std::string answerBody = answer.substr(headerEnd + 4);
  if (statusLine.find(" 200 ") == std::string::npos) {
    throw std::runtime_error("scripted server: " + target + " answered \"" + statusLine +
                             "\": " + answerBody);
  }
  return answerBody;
}

std::uint16_t parsePort(std::string_view text, const std::string& source) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    throw std::runtime_error("scripted server: " + source + " holds no port: \"" +
                             std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t portFromEnvironment() {
  if (const char* port = std::getenv("TOVU_TEST_SERVER_PORT"); port && *port) {
    return parsePort(port, "TOVU_TEST_SERVER_PORT");
  }
  const char* portFile = std::getenv("TOVU_TEST_SERVER_PORT_FILE");
  if (!portFile || !*portFile) throw std::runtime_error(kNotRunning);
  std::ifstream in(portFile);
  if (!in) throw std::runtime_error(std::string(kNotRunning) + " (no port file " + portFile + ")");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parsePort(text, portFile);
}

// Reads exactly the JSON the server's request record is made of: an array of objects with a
// string "bytes" and a number "receivedAt".
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  std::vector<RecordedRequest> readRecords() {
    std::vector<RecordedRequest> records;
    expect('[');
    if (!tryConsume(']')) {
      do {
        records.push_back(readRecord());
      } while (tryConsume(','));
      expect(']');
    }
    skipSpace();
    if (pos_ != text_.size()) fail("text after the array");
    return records;
  }

 private:
  RecordedRequest readRecord() {
    RecordedRequest record;
    expect('{');
    do {
      const std::string key = readString();
      expect(':');
      if (key == "bytes") {
        record.bytes = readString();
      } else if (key == "receivedAt") {
        record.receivedAt = readNumber();
      } else {
        fail("unknown key \"" + key + "\"");
      }
    } while (tryConsume(','));
    expect('}');
    return record;
  }

  std::string readString() {
    expect('"');
    std::string out;
    for (;;) {
      const char c = next();
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      switch (const char escape = next()) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          out += static_cast<char>(readByteEscape());
          break;
        default:
          fail(std::string("bad escape \\") + escape);
      }
    }
  }

  // The four hex digits after \u; each stands for one byte, so the value is at most 0xFF.
  unsigned readByteEscape() {
    if (text_.size() - pos_ < 4) fail("short \\u escape");
    unsigned value = 0;
    const char* begin = text_.data() + pos_;
    const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
    if (error != std::errc() || end != begin + 4) fail("bad \\u escape");
    if (value > 0xFF) fail("\\u escape beyond one byte");
    pos_ += 4;
    return value;
  }

  double readNumber() {
    skipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    const std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    if (digits.empty() || end != digits.c_str() + digits.size()) fail("bad number");
    return value;
  }

  void skipSpace() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }
  bool tryConsume(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!tryConsume(c)) fail(std::string("expected '") + c + "'");
  }
  char next() {
    if (pos_ >= text_.size()) fail("unexpected end");
    return text_[pos_++];
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("scripted server: bad request record at offset " +
                             std::to_string(pos_) + ": " + why);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Response& Response::send(std::string_view bytes) {
  steps_.push_back("{\"send\":" + jsonString(bytes) + "}");
  return *this;
}

Response& Response::sendRepeated(char byte, std::uint64_t count) {
  steps_.push_back("{\"repeat\":{\"byte\":" + jsonString(std::string_view(&byte, 1)) +
                   ",\"count\":" + std::to_string(count) + "}}");
  return *this;
}

Response& Response::sleep(double seconds) {
  steps_.push_back("{\"sleep\":" + formatSeconds(seconds) + "}");
  return *this;
}

Response& Response::hang(double seconds) {
  steps_.push_back("{\"hang\":" + formatSeconds(seconds) + "}");
  return *this;
}

Response& Response::reset() {
  steps_.push_back("{\"reset\":true}");
  return *this;
}

Response Response::http(int status, std::string_view body,
                        const std::vector<std::string>& headerLines, bool withLength) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const std::string& line : headerLines) bytes += line + "\r\n";
  if (withLength) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return Response().send(bytes);
}

std::string Response::toJson() const {
  std::string json = "{\"steps\":[";
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (i > 0) json += ',';
    json += steps_[i];
  }
  return json + "]}";
}

ScriptedServer& ScriptedServer::instance() {
  static ScriptedServer server(portFromEnvironment());
  return server;
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ScriptedServer::uniquePath(std::string_view suffix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test ? std::string(test->test_suite_name()) + "." + test->name() : "no-test";
  return "/t/" + processToken() + "/" + percentEncode(name) + "/" + std::string(suffix);
}

void ScriptedServer::script(std::string_view path, const std::vector<Response>& responses) {
  std::string body = "{\"responses\":[";
  for (std::size_t i = 0; i < responses.size(); ++i) {
    if (i > 0) body += ',';
    body += responses[i].toJson();
  }
  body += "]}";
  control(port_, "PUT", "/__control/script?path=" + percentEncode(path), body);
}

std::vector<RecordedRequest> ScriptedServer::requests(std::string_view path) {
  return RecordReader(control(port_, "GET", "/__control/requests?path=" + percentEncode(path)))
      .readRecords();
}

std::uint16_t ScriptedServer::closedPort() {
  return parsePort(control(instance().port(), "GET", "/__control/closed-port"),
                   "the server's closed-port answer");
}

std::string ScriptedServer::filesDir() const {
  return control(port_, "GET", "/__control/files-dir");
}

std::string ScriptedServer::exchange(std::string_view requestBytes) const {
  return exchangeWith(port_, requestBytes);
}

}  // namespace tovu::test
