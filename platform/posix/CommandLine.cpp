// POSIX hands the arguments over already split: argv is taken as given.

#include "platform/CommandLine.h"

namespace tovu::platform {
namespace {

std::vector<std::string> gArguments;

}  // namespace

void initCommandLine(int argc, char** argv) { gArguments.assign(argv, argv + argc); }

std::string commandLineArgument(std::size_t index) {
  return index < gArguments.size() ? gArguments[index] : std::string();
}

std::vector<std::string> systemArguments() { return gArguments; }

std::string rawParameterText() {
  std::string text;
  for (std::size_t i = 1; i < gArguments.size(); ++i) {
    if (i > 1) text += ' ';
    text += gArguments[i];
  }
  return text;
}

}  // namespace tovu::platform
