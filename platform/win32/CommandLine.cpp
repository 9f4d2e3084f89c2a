// The Windows command line is one text: read in its wide form and split as the launcher has
// always split it, or as the system splits it for the tools.

#include "platform/CommandLine.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/SystemError.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace {

bool isSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string commandLineText() { return win32::utf8FromWide(::GetCommandLineW()); }

}  // namespace

void initCommandLine(int, char**) {}

std::string commandLineArgument(std::size_t index) {
  const std::vector<std::string> arguments = splitCommandLine(commandLineText());
  return index < arguments.size() ? arguments[index] : std::string();
}

// The system's own split (shell32, delay-loaded: initApplication has limited loading to the
// system folder by then), which keeps "" as an empty argument.
std::vector<std::string> systemArguments() {
  int count = 0;
  wchar_t** const list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!list) throw SystemError("CommandLineToArgvW", static_cast<int>(::GetLastError()));
  const win32::UniqueLocalMemory owner(list);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::utf8FromWide(list[i]));
  return arguments;
}

// The program's token ends at the first separator outside double quotes, as in the split.
std::string rawParameterText() {
  const std::string text = commandLineText();
  std::size_t pos = 0;
  while (pos < text.size() && isSeparator(text[pos])) ++pos;
  bool quoted = false;
  for (; pos < text.size() && (quoted || !isSeparator(text[pos])); ++pos) {
    if (text[pos] == '"') quoted = !quoted;
  }
  while (pos < text.size() && isSeparator(text[pos])) ++pos;
  return text.substr(pos);
}

}  // namespace tovu::platform
