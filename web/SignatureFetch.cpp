#include "web/SignatureFetch.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>

#include "net/HttpClient.h"
#include "net/HttpDate.h"
#include "net/HttpResponse.h"
#include "web/GetUrlModiTimeU.h"
#include "web/Limits.h"
#include "web/RequestProfiles.h"

namespace tovu::web {
namespace {

// The answer's header line `name` as an HTTP date.
std::optional<platform::FileTime> headerDate(const std::vector<std::string>& lines,
                                             std::string_view name) {
  const std::optional<std::string> value = net::firstFieldValue(lines, name);
  return value ? net::parseHttpDate(*value) : std::nullopt;
}

}  // namespace

std::string signatureUrl(const std::string& url, const platform::FileTime& announced) {
  return url + kSignatureSuffix + "?" + std::to_string(platform::unixSecondsOf(announced));
}

std::string signatureRecheckUrl(const std::string& url, const platform::FileTime& announced) {
  std::random_device source;
  const std::uint64_t nonce = (std::uint64_t{source()} << 32) | source();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nonce));
  return signatureUrl(url, announced) + "-" + hex;
}

FetchedSignature fetchSignature(const std::string& signatureUrl) {
  FetchedSignature fetched;
  net::HttpClient client;
  client.url = signatureUrl;
  client.profile = kSignatureProfile;
  client.bodySink = net::cappedMemorySink(fetched.text, kMaxSignatureFileBytes);
  client.overallTimeout = kSignatureFetchLimit;
  client.get();
  if (client.statusCode() != 200) {
    throw net::HttpError(net::HttpErrorReason::BadStatus,
                         "signature: status " + std::to_string(client.statusCode()),
                         client.statusCode());
  }
  fetched.lastModified = lastModifiedOf(client.headerLines());
  fetched.date = headerDate(client.headerLines(), "Date");
  return fetched;
}

bool answerPostdates(const FetchedSignature& fetched, const platform::FileTime& announced) {
  if (fetched.date && fetched.date->value() < announced.value()) return false;
  return fetched.lastModified && fetched.lastModified->value() >= announced.value();
}

bool servesAnnouncedFile(const std::vector<std::string>& headerLines,
                         const platform::FileTime& announced) {
  const std::optional<platform::FileTime> served = lastModifiedOf(headerLines);
  return !served || *served == announced;
}

}  // namespace tovu::web
