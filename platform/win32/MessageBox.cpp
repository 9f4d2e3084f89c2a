// Message boxes of the system, shown with the wide-character call so that the Chinese texts
// display on any system locale.

#include "platform/MessageBox.h"

#include <windows.h>

#include "platform/win32/ApplicationWindow.h"
#include "platform/win32/Text.h"

namespace tovu::platform {

// Style value 64: the information icon and an OK button.
void showInfoMessage(std::string_view textUtf8) {
  ::MessageBoxW(nullptr, win32::wideFromUtf8(textUtf8).c_str(), L"", MB_ICONINFORMATION | MB_OK);
}

// Owned by the thread's active window (the dialog that reports), which it keeps disabled until
// it is dismissed, as a modal message dialog does.
void showMessage(std::string_view textUtf8) {
  ::MessageBoxW(::GetActiveWindow(), win32::wideFromUtf8(textUtf8).c_str(),
                win32::applicationTitle().c_str(), MB_OK);
}

}  // namespace tovu::platform
