// The Windows event loop: one MsgWaitForMultipleObjectsEx per wait over the thread's message
// queue and, when a socket is waited for or watched, an event that WSAEventSelect signals for
// all of them. Timers are the
// system's thread timers: their WM_TIMER messages come through the same queue.

#include "platform/EventLoop.h"

#include <winsock2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/SystemError.h"
#include "platform/win32/EventLoopWin32.h"
#include "platform/win32/Handles.h"

namespace tovu::platform {
namespace {

// Messages dispatched by one wait before it reports Interrupted, so that a handler that keeps
// posting cannot hold a wait for ever.
constexpr int kMessagesPerWait = 64;

bool gQuitRequested = false;
std::exception_ptr gDeferredFailure;
std::vector<HWND> gDialogWindows;  // innermost last

// One event serves every socket wait: waits nest but never overlap in time, and each one
// associates its socket and the watched ones only for the duration of its sleep.
HANDLE socketEvent() {
  static const win32::UniqueKernelObject event(::WSACreateEvent());
  if (!event.valid()) throw SystemError("create the socket event", ::WSAGetLastError());
  return event.get();
}

void rethrowDeferredFailure() {
  if (gDeferredFailure) std::rethrow_exception(std::exchange(gDeferredFailure, nullptr));
}

bool isDialogMessage(MSG& message) {
  const std::vector<HWND> windows = gDialogWindows;  // a dispatched handler may show another
  return std::any_of(windows.rbegin(), windows.rend(), [&message](HWND window) {
    return ::IsWindow(window) && ::IsDialogMessageW(window, &message);
  });
}

// Dispatches what the queue holds now. WM_QUIT asks the application to terminate and is posted
// again, so that a system loop further out (a message box) ends too.
bool dispatchQueuedMessages() {
  bool dispatched = false;
  MSG message;
  for (int count = 0; count < kMessagesPerWait && !gQuitRequested &&
                      ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++count) {
    dispatched = true;
    if (message.message == WM_QUIT) {
      requestQuit();
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!isDialogMessage(message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return dispatched;
}

// A zero-time select: level-triggered, so readiness that WSAEventSelect reported to an earlier
// wait, or never reports again (FD_WRITE after the first), is not lost. A failed connect shows
// in the exception set; an error counts as ready, the caller's next call reports it.
bool socketIsReady(SOCKET socket, SocketDirection direction) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval now = {0, 0};
  const int count = direction == SocketDirection::Read
                        ? ::select(0, &ready, nullptr, &failed, &now)
                        : ::select(0, nullptr, &ready, &failed, &now);
  return count != 0;
}

// A socket and the network events a wait on it is for.
struct SelectedSocket {
  SOCKET socket;
  long events;
};

// Only the events of the direction waited for: WSAEventSelect signals FD_WRITE at once while the
// socket can send, so a wait for reading that also asked for it woke at once in every round and
// spun until its deadline (a silent server's 30 s at a whole CPU, and the Wine server's too).
long eventsFor(SocketDirection direction) {
  return direction == SocketDirection::Read ? FD_READ | FD_CLOSE | FD_OOB
                                            : FD_WRITE | FD_CONNECT | FD_CLOSE;
}

// Adds `socket`, or its direction's events to those it already has (one WSAEventSelect per
// socket: a second one replaces the first).
void addSelected(std::vector<SelectedSocket>& sockets, SOCKET socket, SocketDirection direction) {
  const auto same = std::find_if(sockets.begin(), sockets.end(),
                                 [socket](const SelectedSocket& s) { return s.socket == socket; });
  if (same != sockets.end()) {
    same->events |= eventsFor(direction);
  } else {
    sockets.push_back({socket, eventsFor(direction)});
  }
}

// The sockets signal the one event while this exists.
class SocketEventSelection {
 public:
  SocketEventSelection(const std::vector<SelectedSocket>& sockets, HANDLE event) {
    ::ResetEvent(event);
    sockets_.reserve(sockets.size());
    for (const SelectedSocket& selected : sockets) {
      if (::WSAEventSelect(selected.socket, event, selected.events) != 0) {
        const int failure = ::WSAGetLastError();
        unselect();
        throw SystemError("watch a socket", failure);
      }
      sockets_.push_back(selected.socket);
    }
  }
  ~SocketEventSelection() { unselect(); }
  SocketEventSelection(const SocketEventSelection&) = delete;
  SocketEventSelection& operator=(const SocketEventSelection&) = delete;

 private:
  void unselect() noexcept {
    for (const SOCKET socket : sockets_) ::WSAEventSelect(socket, nullptr, 0);
    sockets_.clear();
  }
  std::vector<SOCKET> sockets_;
};

// The armings of the watches whose sockets are ready now.
std::vector<std::uint64_t> readyWatches() {
  std::vector<std::uint64_t> ready;
  for (const SocketWatch::State* watch : detail::armedWatches()) {
    if (watch->socket != kNoSocket &&
        socketIsReady(static_cast<SOCKET>(watch->socket), watch->direction)) {
      ready.push_back(watch->arming);
    }
  }
  return ready;
}

DWORD sleepTime(Clock::time_point now, Clock::time_point until) {
  return static_cast<DWORD>(detail::sleepLength(now, until).count());
}

// Sleeps until a message arrives (also one already seen but left in the queue), the socket's
// event is signalled, or the time is up.
void sleepUntilSomethingHappens(DWORD milliseconds, HANDLE event) {
  const DWORD handleCount = event ? 1 : 0;
  const DWORD result = ::MsgWaitForMultipleObjectsEx(
      handleCount, event ? &event : nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (result == WAIT_FAILED)
    throw SystemError("wait for events", static_cast<int>(::GetLastError()));
}

}  // namespace

WaitResult waitForSocket(NativeSocket socket, SocketDirection direction,
                         Clock::time_point deadline) {
  std::vector<SelectedSocket> sockets;
  for (;;) {
    if (gQuitRequested) return WaitResult::Quit;
    if (dispatchQueuedMessages()) {
      rethrowDeferredFailure();
      return gQuitRequested ? WaitResult::Quit : WaitResult::Interrupted;
    }
    rethrowDeferredFailure();  // from a system loop that ran since our last wait
    const Clock::time_point now = Clock::now();
    if (detail::fireOverdueWatch(now)) return WaitResult::Interrupted;
    const DWORD milliseconds = sleepTime(now, deadline);
    const DWORD sleepFor = std::min(milliseconds, sleepTime(now, detail::earliestWatchDeadline()));
    sockets.clear();
    if (socket != kNoSocket) addSelected(sockets, static_cast<SOCKET>(socket), direction);
    for (const SocketWatch::State* watch : detail::armedWatches()) {
      if (watch->socket != kNoSocket) {
        addSelected(sockets, static_cast<SOCKET>(watch->socket), watch->direction);
      }
    }
    if (sockets.empty()) {
      if (milliseconds == 0) return WaitResult::TimedOut;
      sleepUntilSomethingHappens(sleepFor, nullptr);
      continue;
    }
    const HANDLE event = socketEvent();
    std::vector<std::uint64_t> ready;
    {
      // Watched before the probe, so a change right after the probe still wakes the sleep.
      const SocketEventSelection selection(sockets, event);
      if (socket != kNoSocket && socketIsReady(static_cast<SOCKET>(socket), direction)) {
        return WaitResult::Ready;
      }
      ready = readyWatches();
      if (ready.empty()) {
        if (milliseconds == 0) return WaitResult::TimedOut;
        sleepUntilSomethingHappens(sleepFor, event);
      }
    }
    // Run once the sockets are no longer selected: a handler may close its socket.
    if (!ready.empty()) {
      detail::fireReadyWatches(ready);
      return WaitResult::Interrupted;
    }
  }
}

WaitResult serveEvents(Clock::time_point deadline) {
  return waitForSocket(kNoSocket, SocketDirection::Read, deadline);
}

void requestQuit() { gQuitRequested = true; }

bool quitRequested() { return gQuitRequested; }

namespace win32 {

// The first failure wins: it is the cause, later ones are its consequences.
void deferException(std::exception_ptr failure) {
  if (!gDeferredFailure) gDeferredFailure = std::move(failure);
}

DialogKeyboardScope::DialogKeyboardScope(HWND window) : window_(window) {
  gDialogWindows.push_back(window);
}

DialogKeyboardScope::~DialogKeyboardScope() { std::erase(gDialogWindows, window_); }

}  // namespace win32
}  // namespace tovu::platform
