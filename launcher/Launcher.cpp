#include "launcher/Launcher.h"

#include "platform/Diagnostics.h"
#include "platform/MessageBox.h"
#include "system/RunExeU.h"
#include "update/UpdateFileU.h"
#include "web/CallAspU.h"

namespace tovu::launcher {

bool NetConnected(const std::string& probeUrl) {
  std::string content;
  if (!web::CallAsp(probeUrl, content, kProbeIdleLimitSecs)) return false;
  if (content.find(kProbeMarker) == std::string::npos) {
    platform::writeDiagnostic("probe", "the page does not hold the marker");
    return false;
  }
  return true;
}

void UpdateAndRun(const LauncherSettings& settings) {
  if (!NetConnected(settings.probeUrl)) {
    platform::showInfoMessage(kNoNetworkText);
    return;
  }
  const platform::Path target = platform::joinPath(settings.appPath, kTargetName);
  switch (update::UpdateFile(settings.targetUrl, target, settings.publicKey)) {
    case update::UpdateOutcome::Current:
      system::RunExe(target, settings.firstArgument);
      return;
    case update::UpdateOutcome::FailedKept:
      platform::showInfoMessage(kUsingOldText);
      system::RunExe(target, settings.firstArgument);
      return;
    case update::UpdateOutcome::FailedAbsent:
      platform::showInfoMessage(kNoProgramText);
      return;
  }
}

}  // namespace tovu::launcher
