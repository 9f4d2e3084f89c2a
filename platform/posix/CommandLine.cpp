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

}  // namespace tovu::platform
