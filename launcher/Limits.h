#pragma once
// The launcher's own limits, and the table of every limit the launcher keeps (kAllLimits: each
// layer's, with its reason), which the maker's check prints.

#include <array>

#include "platform/LimitTable.h"
#include "update/Limits.h"

namespace tovu::launcher {

// Whole seconds the probe page may go without body data (its header included) before the
// internet counts as unreachable: a portal answers at once, a captive one or a dead link not.
inline constexpr int kProbeIdleLimitSecs = 5;

inline constexpr std::array<platform::Limit, 1> kLimits = {{
    {"launcher::kProbeIdleLimitSecs", kProbeIdleLimitSecs, "s",
     "the probe page without body data (the wait for its header counts)"},
}};

// Every limit of the launcher, the lower layers' first.
inline constexpr auto kAllLimits = platform::joinLimits(update::kAllLimits, kLimits);

}  // namespace tovu::launcher
