#include "platform/CommandLine.h"

namespace tovu::platform {
namespace {

// Blanks and every control character separate arguments.
bool isSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// A double quote opens a group in which separators are kept; the next one closes it; both are
// removed. An argument that is empty once its quotes are gone ("") is no argument, and an
// unclosed group runs to the end of the text.
std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && isSeparator(text[pos])) ++pos;
    if (pos == text.size()) return arguments;
    std::string argument;
    bool quoted = false;
    for (; pos < text.size() && (quoted || !isSeparator(text[pos])); ++pos) {
      if (text[pos] == '"') {
        quoted = !quoted;
      } else {
        argument += text[pos];
      }
    }
    if (!argument.empty()) arguments.push_back(std::move(argument));
  }
}

}  // namespace tovu::platform
