// Message boxes of the console backend: the text as one line on standard error. There is no
// one to press OK, so they return at once.

#include "platform/MessageBox.h"

#include <string>

#include "platform/posix/Console.h"

namespace tovu::platform {
namespace {

std::string gApplicationTitle;

}  // namespace

void setApplicationTitle(std::string_view titleUtf8) { gApplicationTitle = titleUtf8; }

void showInfoMessage(std::string_view textUtf8) { posix::writeLine(posix::asOneLine(textUtf8)); }

// The title would be the box's caption; on a console it would only repeat on every line.
void showMessage(std::string_view textUtf8) { posix::writeLine(posix::asOneLine(textUtf8)); }

}  // namespace tovu::platform
