#include "net/HttpResponse.h"

#include <algorithm>
#include <charconv>

#include "net/Ascii.h"
#include "net/HttpError.h"
#include "net/Limits.h"

namespace tovu::net {
namespace {

using ascii::isDigit;
using ascii::toLower;

// The value of `line` when it is a field named `name` (any case), else nullopt. The value starts
// after the colon; no blank may stand between name and colon (RFC 9112 section 5.1).
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (toLower(line[i]) != toLower(name[i])) return std::nullopt;
  }
  return line.substr(name.size() + 1);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void badResponse(const std::string& detail) {
  throw HttpError(HttpErrorReason::BadResponse, detail);
}

std::int64_t parseContentLength(std::string_view value) {
  std::string_view digits = trim(value);
  std::int64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit) ||
      error != std::errc{} || end != digits.data() + digits.size()) {
    badResponse("Content-Length is not a decimal count of bytes: \"" + std::string(value) + "\"");
  }
  return length;
}

}  // namespace

std::optional<std::string> firstFieldValue(const std::vector<std::string>& lines,
                                           std::string_view name) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (const auto value = fieldValue(lines[i], name)) return std::string(trim(*value));
  }
  return std::nullopt;
}

std::string_view ResponseParser::feed(std::string_view data) {
  if (!headComplete_) data.remove_prefix(feedHead(data));
  if (!headComplete_ || !hasBody()) return {};
  if (head_.contentLength >= 0) {
    const auto missing = static_cast<std::uint64_t>(head_.contentLength - bodyBytes_);
    if (data.size() > missing) data = data.substr(0, static_cast<std::size_t>(missing));
  }
  bodyBytes_ += static_cast<std::int64_t>(data.size());
  return data;
}

void ResponseParser::finish() const {
  if (!headComplete_) {
    throw HttpError(HttpErrorReason::ClosedEarly,
                    "connection closed after " + std::to_string(headBytes_ + partialLine_.size()) +
                        " bytes, before the end of the response header");
  }
  if (hasBody() && head_.contentLength >= 0 && bodyBytes_ < head_.contentLength) {
    throw HttpError(HttpErrorReason::ClosedEarly,
                    "connection closed after " + std::to_string(bodyBytes_) + " of " +
                        std::to_string(head_.contentLength) + " announced body bytes");
  }
}

bool ResponseParser::done() const {
  return headComplete_ && (!hasBody() || bodyBytes_ == head_.contentLength);
}

bool ResponseParser::hasBody() const {
  // RFC 9110 section 6.3: answers to HEAD, 204 and 304 never carry content.
  const int status = head_.statusCode;
  return bodyExpected_ && status != 204 && status != 304;
}

std::size_t ResponseParser::feedHead(std::string_view data) {
  std::size_t used = 0;
  while (used < data.size() && !headComplete_) {
    const auto lineFeed = data.find('\n', used);
    const std::size_t end = lineFeed == std::string_view::npos ? data.size() : lineFeed + 1;
    const std::size_t total = headBytes_ + partialLine_.size() + (end - used);
    if (total > kMaxHeaderBlockBytes) {
      throw HttpError(HttpErrorReason::HeaderTooLarge,
                      "header block " + std::to_string(total) + " > " +
                          std::to_string(kMaxHeaderBlockBytes) + " bytes");
    }
    partialLine_.append(data.substr(used, end - used));
    used = end;
    if (lineFeed != std::string_view::npos) {
      headBytes_ += partialLine_.size();
      std::string line = std::move(partialLine_);
      partialLine_.clear();
      line.pop_back();  // LF
      if (!line.empty() && line.back() == '\r') line.pop_back();
      takeLine(std::move(line));
    }
  }
  return used;
}

void ResponseParser::takeLine(std::string line) {
  if (head_.lines.empty()) {
    takeStatusLine(line);
  } else if (line.empty()) {
    endHeadBlock();
    return;
  } else {
    takeFieldLine(line);
  }
  head_.lines.push_back(std::move(line));
}

// "HTTP/" DIGIT "." DIGIT SP 3DIGIT, then a blank and the reason, which may be empty or absent.
void ResponseParser::takeStatusLine(const std::string& line) {
  const bool wellFormed = line.size() >= 12 && line.starts_with("HTTP/") && isDigit(line[5]) &&
                          line[6] == '.' && isDigit(line[7]) && line[8] == ' ' &&
                          isDigit(line[9]) && isDigit(line[10]) && isDigit(line[11]) &&
                          (line.size() == 12 || line[12] == ' ') && line[9] != '0';
  if (!wellFormed) {
    badResponse("not an HTTP status line: \"" + line.substr(0, 80) + "\"");
  }
  head_.statusCode = std::stoi(line.substr(9, 3));
}

void ResponseParser::takeFieldLine(const std::string& line) {
  if (auto value = fieldValue(line, "Content-Length")) {
    const std::int64_t length = parseContentLength(*value);
    if (head_.contentLength >= 0 && head_.contentLength != length) {
      badResponse("conflicting Content-Length lines: " + std::to_string(head_.contentLength) +
                  " and " + std::to_string(length));
    }
    head_.contentLength = length;
  } else if (auto encoding = fieldValue(line, "Content-Encoding")) {
    if (!contentEncodingSeen_) head_.contentEncoding = std::string(trimLeft(*encoding));
    contentEncodingSeen_ = true;
  } else if (auto location = fieldValue(line, "Location")) {
    if (!head_.location) head_.location = std::string(trim(*location));
  }
}

void ResponseParser::endHeadBlock() {
  // RFC 9110 section 15.2: interim 1xx responses precede the final one; skip them.
  if (head_.statusCode < 200) {
    head_ = ResponseHead{};
    contentEncodingSeen_ = false;
    return;
  }
  headComplete_ = true;
}

}  // namespace tovu::net
