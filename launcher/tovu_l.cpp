// The launcher's entry: keeps the target program up to date, then starts it. The exit code is 0
// whatever happened; the user learns of failures from the messages.

#include <exception>

#include "launcher/BuildSettings.h"
#include "launcher/Launcher.h"
#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "platform/Diagnostics.h"
#include "platform/MessageBox.h"
#include "system/DirUnit.h"
#include "update/UpdateResult.h"

int main(int argc, char** argv) {
  using namespace tovu;
  try {
    // First of all, before anything can load a DLL: where DLLs may come from.
    platform::initApplication();
    platform::initCommandLine(argc, argv);
    platform::setApplicationTitle(launcher::kApplicationTitle);
    launcher::UpdateAndRun({.targetUrl = build::kTargetUrl,
                            .probeUrl = build::kProbeUrl,
                            .publicKey = build::kPublicKey,
                            .appPath = system::AppPath(),
                            .firstArgument = platform::commandLineArgument(1)});
  } catch (const std::exception&) {
    // Every expected failure has been shown to the user already; nothing else may end the run
    // with another code. What ended it goes to the diagnostics, if even that can be written.
    try {
      platform::writeDiagnostic("launcher", update::failureText(std::current_exception()));
    } catch (const std::exception&) {
      // Nothing is left to tell it with.
    }
  }
  return 0;
}
