// Starting a program on POSIX: fork twice, so the program is adopted by init at once and never
// lingers as our zombie, and we wait only for the short-lived middle process. A pipe closed on
// exec tells whether the program started: it ends empty, or holds the errno of the failure.

#include "platform/Shell.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace tovu::platform {
namespace {

// Exit status of a started process whose program could not be run.
constexpr int kExecFailedStatus = 127;

// Runs in the forked child: only async-signal-safe calls until exec replaces the process.
// The errno of a failure goes to `report`.
[[noreturn]] void execInFolder(const char* file, char* const* argv, const char* folder,
                               int report) {
  if (folder[0] == '\0' || ::chdir(folder) == 0) ::execv(file, argv);
  const int failure = errno;
  static_cast<void>(::write(report, &failure, sizeof failure));
  ::_exit(kExecFailedStatus);
}

// The errno the started program's child wrote, 0 when the pipe ended empty (it started).
int failureReported(int report) {
  int failure = 0;
  ssize_t got;
  while ((got = ::read(report, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof failure) ? failure : 0;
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

  const std::string what = "start " + file;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError(what, errno);
  posix::UniqueFd reading(ends[0]);
  posix::UniqueFd writing(ends[1]);
  const pid_t middle = ::fork();
  if (middle < 0) throw SystemError(what, errno);
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child == 0) execInFolder(file.c_str(), argv.data(), workingDir.c_str(), writing.get());
    ::_exit(child < 0 ? kExecFailedStatus : 0);
  }
  writing.reset();  // the pipe then ends when the program's child has exec'd or failed
  waitForChild(middle);
  if (const int failure = failureReported(reading.get())) throw SystemError(what, failure);
}

}  // namespace tovu::platform
