#pragma once
// This computer's clock: the time of day its user may set, in Unix seconds. The update's release
// rule and the maker's check read it here alone (the event loop's timers use a steady clock).

#include <cstdint>
#include <string>

namespace tovu::platform {

// Seconds since 1970-01-01 UTC by this computer's clock, rounded down.
std::int64_t nowSeconds();

// "2025-12-15 10:00:00 UTC": a reading of this clock (or a signature's time) as a person reads it.
std::string utcText(std::int64_t unixSeconds);

}  // namespace tovu::platform
