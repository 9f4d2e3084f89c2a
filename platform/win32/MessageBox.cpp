// Message boxes of the system, shown with the wide-character call so that the Chinese texts
// display on any system locale.

#include "platform/MessageBox.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/Files.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace {

std::optional<std::wstring> gApplicationTitle;

// Until a title is set, the program file's name without its extension, as the framework did.
std::wstring programName() {
  Path name = fileNameOf(programFilePath());
  if (const std::size_t dot = name.rfind(L'.'); dot != Path::npos) name.resize(dot);
  return name;
}

const std::wstring& applicationTitle() {
  if (!gApplicationTitle) gApplicationTitle = programName();
  return *gApplicationTitle;
}

}  // namespace

void setApplicationTitle(std::string_view titleUtf8) {
  gApplicationTitle = win32::wideFromUtf8(titleUtf8);
}

// Style value 64: the information icon and an OK button.
void showInfoMessage(std::string_view textUtf8) {
  ::MessageBoxW(nullptr, win32::wideFromUtf8(textUtf8).c_str(), L"", MB_ICONINFORMATION | MB_OK);
}

// Owned by the thread's active window (the dialog that reports), which it keeps disabled until
// it is dismissed, as the framework's own message dialog did.
void showMessage(std::string_view textUtf8) {
  ::MessageBoxW(::GetActiveWindow(), win32::wideFromUtf8(textUtf8).c_str(),
                applicationTitle().c_str(), MB_OK);
}

}  // namespace tovu::platform
