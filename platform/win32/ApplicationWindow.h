#pragma once
// The application's own window, which is how the system shows the application: its caption is
// the application title, and while a form is up it carries the taskbar button. The forms are
// owned by it, so they get no button of their own and the button reads the application's name,
// not the form's caption. It is never seen: no size, at the centre of the screen.

#include <windows.h>

#include <string>

namespace tovu::platform::win32 {

// Until a title is set, the program file's name without its extension.
const std::wstring& applicationTitle();

// The application window as the owner of a modal form: shown from the first form on (it then
// stays for the program's life, as the application does) and disabled while the form is up.
class ModalOwner {
 public:
  ModalOwner();
  ~ModalOwner();
  ModalOwner(const ModalOwner&) = delete;
  ModalOwner& operator=(const ModalOwner&) = delete;

  // The owner for the form; null when the system made no window (the form then stands alone).
  HWND window() const { return window_; }

 private:
  HWND window_;
};

}  // namespace tovu::platform::win32
