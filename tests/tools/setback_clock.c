/* A test-only preload library that sets this computer's clock back for one process tree: the wall
 * clock (CLOCK_REALTIME and its coarse twin, gettimeofday, time, and on i386 their 64-bit-time
 * forms, which Debian's 32-bit Wine calls) reads TOVU_CLOCK_BACK_S seconds earlier. Monotonic
 * clocks and file times stay true: the timeouts count by the former, the update compares the
 * latter. Each process reads the offset from its own environment and keeps no state shared with
 * any other, so a 32-bit Wine process started by the 64-bit loader cannot wait on one.
 *
 * Built for x86_64 and i386 into lib/<multiarch>/ folders, so that one LD_PRELOAD path with $LIB
 * gives each process the library of its own class. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

/* glibc's headers call these pointers never null; a caller built against others may pass one. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnonnull-compare"
#endif

#define OFFSET_VARIABLE "TOVU_CLOCK_BACK_S"

/* glibc's i386 64-bit-time types: the seconds come first in both. */
struct timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};
struct timeval64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*gettimeofday_fn)(struct timeval*, void*);
typedef int (*clock_gettime64_fn)(clockid_t, struct timespec64*);
typedef int (*gettimeofday64_fn)(struct timeval64*, void*);

static long long parse_offset(void) {
  const char* text = getenv(OFFSET_VARIABLE);
  if (text == NULL || *text == '\0') return 0;
  char* end = NULL;
  long long parsed = strtoll(text, &end, 10);
  if (*end != '\0' || parsed < 0) {
    /* A test that asked for a clock it does not get would pass for the wrong reason. */
    fprintf(stderr, "setback_clock: %s=%s is not a count of seconds\n", OFFSET_VARIABLE, text);
    abort();
  }
  return parsed;
}

/* Set once while the library is loaded, before any thread of the program can read it. */
static long long loaded_offset = -1;

__attribute__((constructor)) static void read_offset_at_load(void) {
  loaded_offset = parse_offset();
}

/* A call from another library's constructor may come before ours. */
static long long offset_seconds(void) {
  return loaded_offset >= 0 ? loaded_offset : parse_offset();
}

/* The next definition of `name` (libc's), found once. */
static void* real(const char* name, void** slot) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
      fprintf(stderr, "setback_clock: no %s after this library\n", name);
      abort();
    }
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  return found;
}

/* real_<name>(): libc's own <name>, as a function pointer. */
#define REAL_FUNCTION(type, name)     \
  static type real_##name(void) {     \
    static void* slot;                \
    void* found = real(#name, &slot); \
    type fn;                          \
    memcpy(&fn, &found, sizeof fn);   \
    return fn;                        \
  }

REAL_FUNCTION(clock_gettime_fn, clock_gettime)
REAL_FUNCTION(gettimeofday_fn, gettimeofday)
#if defined(__i386__)
REAL_FUNCTION(clock_gettime64_fn, __clock_gettime64)
REAL_FUNCTION(gettimeofday64_fn, __gettimeofday64)
#endif

static int is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  int rc = real_clock_gettime()(id, ts);
  if (rc == 0 && ts != NULL && is_wall_clock(id)) ts->tv_sec -= (time_t)offset_seconds();
  return rc;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  int rc = real_gettimeofday()(tv, tz);
  if (rc == 0 && tv != NULL) tv->tv_sec -= (time_t)offset_seconds();
  return rc;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out != NULL) *out = ts.tv_sec;
  return ts.tv_sec;
}

#if defined(__i386__)
/* Where glibc keeps a 32-bit time_t, a program built with 64-bit time (Debian's 32-bit Wine is)
 * calls these in its place. */
int __clock_gettime64(clockid_t id, struct timespec64* ts) {
  int rc = real___clock_gettime64()(id, ts);
  if (rc == 0 && ts != NULL && is_wall_clock(id)) ts->tv_sec -= offset_seconds();
  return rc;
}

int __gettimeofday64(struct timeval64* tv, void* tz) {
  int rc = real___gettimeofday64()(tv, tz);
  if (rc == 0 && tv != NULL) tv->tv_sec -= offset_seconds();
  return rc;
}

int64_t __time64(int64_t* out) {
  struct timespec64 ts;
  if (__clock_gettime64(CLOCK_REALTIME, &ts) != 0) return -1;
  if (out != NULL) *out = ts.tv_sec;
  return ts.tv_sec;
}
#endif
