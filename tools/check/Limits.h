#pragma once
// The checker's own limits, where a launcher keeps none. A launcher's download takes as long as
// its bytes need (net::kIdleTimeout and net::kHeaderTimeout end a silent one; its user has the
// cancel button for a slow one); a check nobody watches must end by itself, so its download gets
// an overall limit and a size cap on top of the launcher's own limits.

#include <chrono>
#include <cstdint>

namespace tovu::check {

// The download in all, lookup to last byte, when --download-limit gives no other: at 1 MiB/s,
// a modest line, a program of 600 MiB arrives within it. A download still running then is one
// a launcher's user would watch for longer than that.
inline constexpr std::chrono::seconds kDownloadTimeLimit{600};
// The largest --download-limit taken: a day.
inline constexpr std::chrono::seconds kMaxDownloadTimeLimit{24 * 60 * 60};
// Bytes of the download at most: the PE format's file offsets and sizes are 32-bit, so no
// Windows program reaches 4 GiB; a body that does is not one (an endless one, say).
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{4} << 30;
// HEADs asked of the program's URL, each on a new connection, and compared: behind a balancer,
// a CDN or mirrors each may reach another server, and one out of step fails the downloads of
// the launchers it answers (their GET names another time than their HEAD).
inline constexpr int kHeadSamples = 4;

}  // namespace tovu::check
