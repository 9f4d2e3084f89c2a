#include "platform/WallClock.h"

#include <chrono>

namespace tovu::platform {

std::int64_t nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

}  // namespace tovu::platform
