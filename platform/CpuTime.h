#pragma once
// The CPU time the calling thread has used (Windows: GetThreadTimes; POSIX: clock_gettime with
// CLOCK_THREAD_CPUTIME_ID), for benchmarks that must not count time spent waiting for a CPU.

namespace tovu::platform {

// Seconds of user and system time of the calling thread so far.
double threadCpuSeconds();

}  // namespace tovu::platform
