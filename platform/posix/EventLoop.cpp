// The POSIX event loop: one poll() per wait over the socket, the signal pipe and the watched
// sockets, with the timeout cut short by the next timer or watch that falls due.

#include "platform/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include "platform/SystemError.h"
#include "platform/posix/EventLoopPosix.h"
#include "platform/posix/UniqueFd.h"

namespace tovu::platform {
namespace {

// Written by the signal handlers, read by the loop: lock-free atomics only.
std::atomic<bool> gQuitRequested{false};
std::atomic<bool> gInterruptPending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The self-pipe: a signal handler writes one byte so that a sleeping poll() wakes.
posix::UniqueFd gSignalReadEnd;
posix::UniqueFd gSignalWriteEnd;

std::vector<Timer::State*> gEnabledTimers;
std::vector<const std::function<void()>*> gInterruptHandlers;
int gPendingWakeups = 0;

void wakeFromSignalHandler() {
  const int savedErrno = errno;
  if (gSignalWriteEnd.valid()) {
    const char byte = 1;
    // A full pipe already holds a wake-up: the failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(gSignalWriteEnd.get(), &byte, 1);
  }
  errno = savedErrno;
}

extern "C" void onTerminateSignal(int) {
  gQuitRequested.store(true);
  wakeFromSignalHandler();
}

extern "C" void onInterruptSignal(int) {
  gInterruptPending.store(true);
  wakeFromSignalHandler();
}

void drainSignalPipe() {
  char buffer[64];
  while (::read(gSignalReadEnd.get(), buffer, sizeof buffer) > 0) {
  }
}

void installHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // blocking file calls resume; poll() still wakes via the pipe
  if (::sigaction(signal, &action, nullptr) != 0) {
    throw SystemError("install the handler of signal " + std::to_string(signal), errno);
  }
}

Timer::State* earliestTimer() {
  auto it = std::min_element(
      gEnabledTimers.begin(), gEnabledTimers.end(),
      [](const Timer::State* a, const Timer::State* b) { return a->due < b->due; });
  return it == gEnabledTimers.end() ? nullptr : *it;
}

// The next period starts when the handler is called, so a slow handler does not cause a burst.
// A handler's exception passes out of the wait to its caller.
void fireTimer(Timer::State* timer, Clock::time_point now) {
  timer->due = now + timer->interval;
  const auto onTimer = timer->onTimer;  // the handler may disable and destroy its timer
  if (onTimer && *onTimer) (*onTimer)();
}

// An event that is already waiting: served at once, before any sleep.
bool dispatchPendingEvent(Clock::time_point now, WaitResult& result) {
  if (gQuitRequested.load()) {
    result = WaitResult::Quit;
    return true;
  }
  if (gInterruptPending.exchange(false)) {
    if (gInterruptHandlers.empty()) {
      requestQuit();
      result = WaitResult::Quit;
    } else {
      const auto onInterrupt = *gInterruptHandlers.back();  // the handler may end its scope
      onInterrupt();
      result = WaitResult::Interrupted;
    }
    return true;
  }
  if (gPendingWakeups > 0) {
    gPendingWakeups = 0;
    result = WaitResult::Interrupted;
    return true;
  }
  Timer::State* timer = earliestTimer();
  if (timer && timer->due <= now) {
    fireTimer(timer, now);
    result = WaitResult::Interrupted;
    return true;
  }
  if (detail::fireOverdueWatch(now)) {
    result = WaitResult::Interrupted;
    return true;
  }
  return false;
}

// Where poll()'s array holds what.
constexpr std::size_t kSocketIndex = 0;
constexpr std::size_t kSignalIndex = 1;
constexpr std::size_t kFirstWatchIndex = 2;

int pollTimeout(Clock::time_point now, Clock::time_point until) {
  return static_cast<int>(detail::sleepLength(now, until).count());
}

short pollEvents(SocketDirection direction) {
  return direction == SocketDirection::Read ? POLLIN : POLLOUT;
}

}  // namespace

WaitResult waitForSocket(NativeSocket socket, SocketDirection direction,
                         Clock::time_point deadline) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> watchArmings;  // of fds[kFirstWatchIndex...]
  std::vector<std::uint64_t> readyArmings;
  for (;;) {
    auto now = Clock::now();
    WaitResult result;
    if (dispatchPendingEvent(now, result)) return result;

    Clock::time_point wakeAt = std::min(deadline, detail::earliestWatchDeadline());
    if (const Timer::State* timer = earliestTimer()) wakeAt = std::min(wakeAt, timer->due);

    // The waited socket (or a slot that poll() skips), the signal pipe, then the watches.
    fds.assign(2, pollfd{-1, 0, 0});
    if (socket != kNoSocket)
      fds[kSocketIndex] = {static_cast<int>(socket), pollEvents(direction), 0};
    if (gSignalReadEnd.valid()) fds[kSignalIndex] = {gSignalReadEnd.get(), POLLIN, 0};
    watchArmings.clear();
    for (const SocketWatch::State* watch : detail::armedWatches()) {
      if (watch->socket == kNoSocket) continue;
      fds.push_back({static_cast<int>(watch->socket), pollEvents(watch->direction), 0});
      watchArmings.push_back(watch->arming);
    }
    const int ready = ::poll(fds.data(), fds.size(), pollTimeout(now, wakeAt));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SystemError("wait for events", errno);
    }
    if (fds[kSignalIndex].revents != 0) {
      drainSignalPipe();
      continue;  // the signal's flag is served at the top
    }
    // An error or hang-up also ends the wait: the caller's next call reports it.
    if (fds[kSocketIndex].revents != 0) return WaitResult::Ready;
    readyArmings.clear();
    for (std::size_t index = 0; index < watchArmings.size(); ++index) {
      if (fds[kFirstWatchIndex + index].revents != 0) readyArmings.push_back(watchArmings[index]);
    }
    if (!readyArmings.empty()) {
      detail::fireReadyWatches(readyArmings);
      return WaitResult::Interrupted;
    }
    if (Clock::now() >= deadline) return WaitResult::TimedOut;
  }
}

WaitResult serveEvents(Clock::time_point deadline) {
  return waitForSocket(kNoSocket, SocketDirection::Read, deadline);
}

void requestQuit() { gQuitRequested.store(true); }

bool quitRequested() { return gQuitRequested.load(); }

namespace posix {

void addEnabledTimer(Timer::State* timer) { gEnabledTimers.push_back(timer); }

void removeEnabledTimer(Timer::State* timer) { std::erase(gEnabledTimers, timer); }

void installSignalHandlers() {
  if (gSignalReadEnd.valid()) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw SystemError("create the signal pipe", errno);
  gSignalReadEnd.reset(ends[0]);
  gSignalWriteEnd.reset(ends[1]);
  installHandler(SIGTERM, onTerminateSignal);
  installHandler(SIGINT, onInterruptSignal);
}

InterruptScope::InterruptScope(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  gInterruptHandlers.push_back(&onInterrupt_);
}

InterruptScope::~InterruptScope() { std::erase(gInterruptHandlers, &onInterrupt_); }

void wakeWaits() { ++gPendingWakeups; }

}  // namespace posix
}  // namespace tovu::platform
