#include "platform/CpuTime.h"

#include <windows.h>

namespace tovu::platform {

namespace {

// FILETIME counts 100 ns units.
double secondsOf(const FILETIME& time) {
  const ULONGLONG units = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<double>(units) * 1e-7;
}

}  // namespace

double threadCpuSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return secondsOf(kernel) + secondsOf(user);
}

}  // namespace tovu::platform
