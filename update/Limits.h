#pragma once
// The update layer's limits, in one place: what fetching, checking and downloading a release
// may cost, and how the download dialog paces itself.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/LimitTable.h"
#include "web/Limits.h"

namespace tovu::update {

// A kept signature file is read with the fetched one's limit.
using web::kMaxSignatureFileBytes;
// A day: how far a signature's timestamp may lie after this computer's clock (clocks that are
// merely unset or in another zone stay within it).
inline constexpr std::int64_t kClockSlackSeconds = 24 * 60 * 60;
// Pieces of a download queued for the hashing thread at most; a sender beyond it waits for a
// free slot, so memory stays bounded whatever the file's size.
inline constexpr std::size_t kDigestQueuedPieces = 4;
// Bytes read from a file per call while hashing it.
inline constexpr std::size_t kDigestReadChunkBytes = 64 * 1024;
// From the dialog shown to the download's start, so that the dialog is drawn first.
inline constexpr std::chrono::milliseconds kDownloadStartDelay{100};
// The byte counter and the bar are redrawn at most this often; the last state is always drawn.
inline constexpr std::chrono::milliseconds kRedrawInterval{100};
// Characters of a trusted comment quoted in a reason; the rest is cut.
inline constexpr std::size_t kMaxQuotedCommentChars = 200;
// Room beyond their bytes that the download and the kept signature's temporary may take on the
// program's volume: the last partial block of each (32 KiB clusters on a large FAT32) and the
// file system's own records.
inline constexpr std::uint64_t kRoomSlackBytes = 64 * 1024;

inline constexpr std::array<platform::Limit, 7> kLimits = {{
    {"update::kClockSlackSeconds", kClockSlackSeconds, "s",
     "how far a signature's timestamp may lie after this computer's clock"},
    {"update::kDigestQueuedPieces", kDigestQueuedPieces, "count",
     "download pieces waiting for the hashing thread (flat memory)"},
    {"update::kDigestReadChunkBytes", kDigestReadChunkBytes, "bytes",
     "read per call while hashing a file"},
    {"update::kDownloadStartDelay", kDownloadStartDelay.count(), "ms",
     "the dialog is drawn before its download starts"},
    {"update::kRedrawInterval", kRedrawInterval.count(), "ms",
     "the dialog's counter and bar redrawn at most this often"},
    {"update::kMaxQuotedCommentChars", kMaxQuotedCommentChars, "count",
     "characters of a trusted comment quoted in a reason"},
    {"update::kRoomSlackBytes", kRoomSlackBytes, "bytes",
     "room asked beyond the release's and its signature's bytes"},
}};

// The update layer's limits and those of the layers below it.
inline constexpr auto kAllLimits = platform::joinLimits(web::kAllLimits, kLimits);

}  // namespace tovu::update
