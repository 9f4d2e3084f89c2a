#include "platform/posix/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tovu::platform::posix {
namespace {

// Columns assumed when the terminal does not tell its width.
constexpr int kDefaultColumns = 80;
// Clears from the cursor to the end of the line (ECMA-48 EL).
constexpr std::string_view kClearToEndOfLine = "\x1b[K";

bool gStatusLineOnScreen = false;

void writeAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // standard error is gone: there is nowhere left to report to
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

int terminalColumns() {
  winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Columns a code point takes on a terminal: two for the wide East Asian ranges, else one.
int columnsOf(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The longest prefix of `text` (UTF-8) that fits in `columns`, cut between characters.
std::string_view fitToColumns(std::string_view text, int columns) {
  int used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - pos);
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    used += columnsOf(value);
    if (used > columns) break;
    pos += length;
  }
  return text.substr(0, pos);
}

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void writeLine(std::string_view text) {
  endStatusLine();
  std::string line(text);
  line += '\n';
  writeAll(line);
}

void drawStatusLine(std::string_view text) {
  // One column is left free: writing the last one makes some terminals wrap at once.
  std::string line = "\r";
  line += fitToColumns(text, terminalColumns() - 1);
  line += kClearToEndOfLine;
  writeAll(line);
  gStatusLineOnScreen = true;
}

void endStatusLine() {
  if (!gStatusLineOnScreen) return;
  gStatusLineOnScreen = false;
  writeAll("\n");
}

std::string asOneLine(std::string_view text) {
  std::string line;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\r' || text[pos] == '\n') {
      if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
      line += ' ';
    } else {
      line += text[pos];
    }
  }
  return line;
}

}  // namespace tovu::platform::posix
