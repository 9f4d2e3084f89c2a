#pragma once
// The Windows time stamp: 100-nanosecond intervals since 1601-01-01 00:00 UTC, as two halves.

#include <cstdint>

namespace tovu::platform {

struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;

  static constexpr FileTime fromValue(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  }
  constexpr std::uint64_t value() const { return (std::uint64_t{high} << 32) | low; }
  friend constexpr bool operator==(const FileTime&, const FileTime&) = default;
};

// 100 ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Whole seconds since 1970-01-01 UTC, rounded down (negative before 1970).
constexpr std::int64_t unixSecondsOf(FileTime time) {
  const auto ticks =
      static_cast<std::int64_t>(time.value()) - static_cast<std::int64_t>(kUnixEpochInFileTime);
  const auto perSecond = static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  return ticks / perSecond - (ticks % perSecond < 0 ? 1 : 0);
}

// The time `seconds` after 1970-01-01 UTC; the caller keeps it within the years a FileTime holds.
constexpr FileTime fileTimeOfUnixSeconds(std::int64_t seconds) {
  return FileTime::fromValue(
      static_cast<std::uint64_t>(static_cast<std::int64_t>(kUnixEpochInFileTime) +
                                 seconds * static_cast<std::int64_t>(kFileTimeTicksPerSecond)));
}

}  // namespace tovu::platform
