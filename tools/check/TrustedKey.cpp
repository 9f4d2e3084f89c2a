/*
 * Gets the public key from one of three sources and reports a failure as a single FAIL line.
 * loadTrustedKey picks the source, and each one ends in parsed, which turns a rejected key into
 * nullopt. readSmallFile also serves callers that read other small files.
 */
#include "tools/check/TrustedKey.h"

#include <stdexcept>
#include <string_view>

#include "launcher/BuildSettings.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "tools/check/Text.h"

namespace tovu::check {
namespace {

// A .pub file is two short lines; anything much larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// The base64 line of a .pub file: its last line that is not empty.
std::string lastNonEmptyLine(std::string_view text) {
  // Both LF and CRLF endings work, and a last line without a newline counts too. Text with no
  // filled line gives an empty string, left for the key parser to judge.
  std::string_view last;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string(last);
}

bool namesKeyFile(const std::string& argument) {
  // The suffix alone is enough, so a mistyped .pub path is reported as an unreadable file rather
  // than as a bad key line.
  return argument.ends_with(".pub") || platform::fileExists(platform::pathFromUtf8(argument));
}

std::optional<TrustedKey> parsed(const std::string& line, const std::string& origin,
                                 Report& report) {
  try {
    const update::PublicKey key = update::parsePublicKey(line);
    return TrustedKey{key, origin};
  } catch (const update::SignatureFailure& failure) {
    report.fail("key", origin + " is not a usable minisign public key: " + failure.detail());
    return std::nullopt;
  }
}

}  // namespace

std::string readSmallFile(const std::string& pathUtf8, std::size_t maxBytes) {
  try {
    return platform::readSmallFile(platform::pathFromUtf8(pathUtf8), maxBytes);
  } catch (const platform::SystemError& error) {
    // Callers need to catch only std::runtime_error, and the message names the path as well as the
    // system's reason.
    throw std::runtime_error("cannot read " + pathUtf8 + ": " + error.reason());
  }
}

std::optional<TrustedKey> loadTrustedKey(const std::optional<std::string>& argument,
                                         Report& report) {
  if (!argument) return parsed(build::kPublicKey, "the compiled-in key", report);
  if (!namesKeyFile(*argument)) return parsed(*argument, "the --key line", report);
  try {
    const std::string text = readSmallFile(*argument, kMaxKeyFileBytes);
    return parsed(lastNonEmptyLine(text), "--key " + *argument, report);
  } catch (const std::runtime_error& error) {
    report.fail("key", error.what());
    return std::nullopt;
  }
}

}  // namespace tovu::check
