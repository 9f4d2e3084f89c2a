#pragma once
// How the checker shows times, key ids, header lines and quoted text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/FileTime.h"
#include "platform/WallClock.h"
#include "update/Signature.h"

namespace tovu::check {

// "1765792800 = 2025-12-15 10:00:00 UTC".
std::string instantText(platform::FileTime time);

// This computer's clock, in Unix seconds: the launcher's own.
using platform::nowSeconds;
using platform::utcText;

// "0.012 s".
std::string durationText(platform::Clock::duration duration);
std::string secondsSince(platform::Clock::time_point begun);

// A limit in bytes: "4 GiB", "16 MiB", "8 KiB", or "100 bytes" when it is neither.
std::string sizeText(std::uint64_t bytes);
// A span of seconds: "a day", "2 hours", "90 s".
std::string spanText(std::int64_t seconds);

// As minisign prints a key id: the little-endian number in upper-case hex.
std::string keyIdText(std::span<const unsigned char, update::kKeyIdBytes> id);

// In double quotes, tabs as \t and other control bytes as \xNN, cut after 200 characters.
std::string quoted(std::string_view text);

// The first header line (status line excluded) whose field name is `name` in any case.
std::optional<std::string> headerLineNamed(const std::vector<std::string>& lines,
                                           std::string_view name);

}  // namespace tovu::check
