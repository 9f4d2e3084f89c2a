// Test program: runs the download dialog for one URL into one file and prints how it ended:
//   downfile URL FILE  ->  "result=<0|1|2>" and "state=<last status text>" on standard output.

#include <cstdio>
#include <string>

#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "platform/Path.h"
#include "update/FormDownFileU.h"

int main(int argc, char** argv) {
  using namespace tovu;
  platform::initCommandLine(argc, argv);
  platform::initApplication();
  const std::string url = platform::commandLineArgument(1);
  const std::string file = platform::commandLineArgument(2);
  if (url.empty() || file.empty()) {
    std::fprintf(stderr, "usage: downfile URL FILE\n");
    return 2;
  }
  update::DownUrl = url;
  update::DownFileName = platform::pathFromUtf8(file);
  std::string state;
  {
    update::TFormDownFileForm form({});
    form.ShowModal();
    state = form.stateText();
  }
  std::printf("result=%d\nstate=%s\n", static_cast<int>(update::DownResult), state.c_str());
  std::fflush(stdout);
  return 0;
}
