#pragma once
// The release's detached signature, fetched from beside the program on the maker's server, and
// what its answers' headers say (which proves nothing: only the signed bytes do).

#include <optional>
#include <string>
#include <vector>

#include "platform/FileTime.h"

namespace tovu::web {

// Beside the program on the server and on disk alike.
inline constexpr char kSignatureSuffix[] = ".minisig";

// Where the signature of the program the HEAD announced at `announced` is fetched: url +
// ".minisig?" + that Last-Modified in Unix seconds. Static servers ignore the query and caches
// key on it, so no cache holds an answer to it from before the program's time. The recheck URL
// adds a random number ("?<seconds>-<16 hex digits>"), which no cache has seen.
std::string signatureUrl(const std::string& url, const platform::FileTime& announced);
std::string signatureRecheckUrl(const std::string& url, const platform::FileTime& announced);

// The fetched signature and the times its answer carries.
struct FetchedSignature {
  std::string text;
  std::optional<platform::FileTime> lastModified;  // the signature file's, as the answer says
  std::optional<platform::FileTime> date;          // the answer's Date: the server's clock
};

// The detached signature at `signatureUrl`, into memory past any cache that obeys a request:
// status 200 only, at most kMaxSignatureFileBytes, over within kSignatureFetchLimit whatever the
// server does. Throws net::HttpError (a larger one: SinkFailed).
FetchedSignature fetchSignature(const std::string& signatureUrl);

// Whether the answer says it was written no earlier than the program the HEAD announced: its
// Last-Modified is not before the HEAD's (nor its Date, which a cache keeps from the origin).
// Headers prove nothing, so no launcher acts on it; the maker's check reports it.
bool answerPostdates(const FetchedSignature& fetched, const platform::FileTime& announced);

// Whether the download's answer (its header lines, status line first) is of the file the HEAD
// announced at `announced`: a valid Last-Modified other than the HEAD's is another file (a
// cache's older copy, another edge's), and the download fails before its body; an answer
// without one is taken as the same file.
bool servesAnnouncedFile(const std::vector<std::string>& headerLines,
                         const platform::FileTime& announced);

}  // namespace tovu::web
