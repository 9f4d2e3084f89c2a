#pragma once
// Message boxes (MessageBoxW); texts are UTF-8. POSIX prints the text as one line on standard
// error.

#include <string_view>

namespace tovu::platform {

// The display name of the application (Windows: caption of ShowMessage-style boxes).
void setApplicationTitle(std::string_view titleUtf8);

// No owner window, empty caption, information icon, OK button; returns once dismissed.
void showInfoMessage(std::string_view textUtf8);

// The UI framework's standard message box: the application title as caption, OK button.
void showMessage(std::string_view textUtf8);

}  // namespace tovu::platform
