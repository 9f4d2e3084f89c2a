#pragma once
// What the Windows backend's modules share about the event loop: handler
// failures carried to the wait that dispatched them, the forms whose keyboard the loop routes,
// and Winsock's start.

#include <windows.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "platform/Timer.h"

namespace tovu::platform::win32 {

// No exception may cross a window procedure or a timer procedure (system code lies between
// them and our wait). A handler's failure is kept here and rethrown by the wait of ours that
// dispatched it, or by the next one when a system loop (a message box) dispatched it.
void deferException(std::exception_ptr failure);

// Runs `handler`; its exception is deferred.
template <class Handler>
void runHandler(Handler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    deferException(std::current_exception());
  }
}

// While a DialogKeyboardScope exists, the loop lets IsDialogMessageW see the keyboard messages
// of `window` (Tab between controls, Escape as IDCANCEL).
class DialogKeyboardScope {
 public:
  explicit DialogKeyboardScope(HWND window);
  ~DialogKeyboardScope();
  DialogKeyboardScope(const DialogKeyboardScope&) = delete;
  DialogKeyboardScope& operator=(const DialogKeyboardScope&) = delete;

 private:
  HWND window_;
};

// Starts Winsock once per process (it ends when the process does). Throws SystemError.
void ensureWinsock();

}  // namespace tovu::platform::win32
