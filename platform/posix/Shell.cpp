// Starting a program on POSIX: fork twice, so the program is adopted by init at once and never
// lingers as our zombie, and we wait only for the short-lived middle process.

#include "platform/Shell.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace tovu::platform {
namespace {

// Exit status of a started process whose program could not be run.
constexpr int kExecFailedStatus = 127;

// Runs in the forked child: only async-signal-safe calls until exec replaces the process.
[[noreturn]] void execInFolder(const char* file, char* const* argv, const char* folder) {
  if (folder[0] != '\0' && ::chdir(folder) != 0) ::_exit(kExecFailedStatus);
  ::execv(file, argv);
  ::_exit(kExecFailedStatus);
}

void waitForChild(pid_t child) {
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void shellOpen(const Path& file, std::string_view paramsUtf8, const Path& workingDir) {
  // Everything the child needs is prepared before the fork: it must not allocate.
  std::vector<std::string> arguments = splitCommandLine(paramsUtf8);
  arguments.insert(arguments.begin(), file);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t middle = ::fork();
  if (middle < 0) return;  // not started; nothing is reported
  if (middle == 0) {
    if (::fork() == 0) execInFolder(file.c_str(), argv.data(), workingDir.c_str());
    ::_exit(0);
  }
  waitForChild(middle);
}

}  // namespace tovu::platform
