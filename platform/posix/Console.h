#pragma once
// Standard error as the console backend's screen: whole lines for messages, and on a terminal
// one status line that is redrawn in place.

#include <string>
#include <string_view>

namespace tovu::platform::posix {

bool standardErrorIsTerminal();

// Writes `text` as one line; a status line on screen is ended first, so it is not overwritten.
void writeLine(std::string_view text);

// Terminal only: replaces the status line with `text`, cut to the terminal's width.
void drawStatusLine(std::string_view text);
// Terminal only: moves below the status line, which stays on screen as it is.
void endStatusLine();

// `text` with each line end (CR LF, LF or CR) turned into one blank.
std::string asOneLine(std::string_view text);

}  // namespace tovu::platform::posix
