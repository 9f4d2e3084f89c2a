#include "web/GetUrlModiTimeU.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpDate.h"
#include "platform/Diagnostics.h"
#include "web/Limits.h"
#include "web/RequestProfiles.h"

namespace tovu::web {
namespace {

struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
using CompileContext = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// The name and its colon, optional blanks and tabs, the value from its first to its last other
// character, optional blanks and tabs to the line end. A line whose value is empty or blank does
// not match.
std::string lastModifiedPatternText() {
  return std::string("^") + kLastModifiedName + ":[ \t]*([^ \t\r\n](?:[^\r\n]*[^ \t\r\n])?)[ \t]*$";
}

// Multi-line, and a line end is CR, LF or CR LF, so "^" and "$" meet every header line's ends;
// caseless, since field names are.
Code compileLastModifiedPattern() {
  CompileContext context(pcre2_compile_context_create(nullptr));
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  const std::string pattern = lastModifiedPatternText();
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                          PCRE2_MULTILINE | PCRE2_CASELESS, &errorCode, &errorOffset,
                          context.get()));
  if (!code) throw std::runtime_error("the Last-Modified pattern does not compile");
  return code;
}

// Compiled at the first search and kept for the program's life; matching only reads it, so
// searches may run side by side.
const pcre2_code& lastModifiedPattern() {
  static const Code code = compileLastModifiedPattern();
  return *code;
}

// Capture group 1 of the first match, nullopt without a match.
std::optional<std::string> findLastModified(const std::string& headerText) {
  const pcre2_code* code = &lastModifiedPattern();
  MatchData match(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!match) throw std::bad_alloc();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(headerText.data()),
                             headerText.size(), 0, 0, match.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 2) throw std::runtime_error("matching the header lines failed");
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  return headerText.substr(ovector[2], ovector[3] - ovector[2]);
}

// Status line first, each line followed by CR LF, the last one too.
std::string joinHeaderLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

// Why an answer whose header has no usable Last-Modified time gives none.
std::string noTimeText(const std::vector<std::string>& headerLines) {
  const std::optional<std::string> line = lastModifiedValue(headerLines);
  return line ? "Last-Modified \"" + *line + "\" is not an HTTP date"
              : std::string("the answer has no ") + kLastModifiedName + " line with a value";
}

}  // namespace

std::optional<std::string> lastModifiedValue(const std::vector<std::string>& headerLines) {
  return findLastModified(joinHeaderLines(headerLines));
}

std::optional<platform::FileTime> lastModifiedOf(const std::vector<std::string>& headerLines) {
  const std::optional<std::string> value = lastModifiedValue(headerLines);
  return value ? net::parseHttpDate(*value) : std::nullopt;
}

void setUpHeadRequest(net::HttpClient& client, const std::string& url) {
  client.url = url;
  client.profile = kHeadProfile;
  client.overallTimeout = kMaxHeadTime;
}

ModiTimeRequest::ModiTimeRequest(const std::string& url) {
  setUpHeadRequest(client_, url);
  client_.startHead();
}

ModiTimeAnswer answerOf(ModiTimeRequest&& asked) {
  net::HttpClient& client = asked.client_;
  try {
    client.wait();
    if (const auto time = lastModifiedOf(client.headerLines())) return {*time, nullptr};
    // An answer, but no time in it: no failure of the request's.
    platform::writeDiagnostic("HEAD", noTimeText(client.headerLines()));
    return {};
  } catch (const std::exception& e) {
    platform::writeDiagnostic("HEAD", e.what());
    return {std::nullopt, std::current_exception()};
  }
}

std::optional<platform::FileTime> GetUrlModiTime(ModiTimeRequest&& asked) {
  return answerOf(std::move(asked)).time;
}

}  // namespace tovu::web
