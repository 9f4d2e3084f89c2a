#pragma once
// This computer's clock: the time of day its user may set, in Unix seconds. The update's release
// rule and the maker's check read it here alone (the event loop's timers use a steady clock).

#include <cstdint>

namespace tovu::platform {

// Seconds since 1970-01-01 UTC by this computer's clock, rounded down.
std::int64_t nowSeconds();

}  // namespace tovu::platform
