#include "launcher/Launcher.h"

#include <optional>
#include <utility>

#include "platform/Diagnostics.h"
#include "platform/MessageBox.h"
#include "system/RunExeU.h"
#include "update/UpdateFileU.h"
#include "web/CallAspU.h"
#include "web/GetUrlModiTimeU.h"

namespace tovu::launcher {

bool holdsProbeMarker(std::string_view page) {
  return page.find(kProbeMarker) != std::string_view::npos;
}

bool fetchProbePage(const std::string& probeUrl, std::string& page,
                    std::function<void()> onRequestSent) {
  return web::CallAsp(probeUrl, page, kProbeIdleLimitSecs, kProbeMarker, std::move(onRequestSent));
}

bool NetConnected(const std::string& probeUrl, std::function<void()> onRequestSent) {
  std::string page;
  if (!fetchProbePage(probeUrl, page, std::move(onRequestSent))) return false;
  if (!holdsProbeMarker(page)) {
    platform::writeDiagnostic("probe", "the page does not hold the marker");
    return false;
  }
  return true;
}

void UpdateAndRun(const LauncherSettings& settings) {
  // The HEAD goes out beside the probe, once the probe's request has: a current launch then
  // costs little more than one round trip of the two, not both in a row, and a server that
  // serves one connection at a time (the probe's and the program's on one host) takes the
  // probe's first, so that a slow HEAD cannot starve it. The HEAD's answer counts only once the
  // probe has succeeded.
  std::optional<web::ModiTimeRequest> announced;
  const auto startHead = [&announced, &settings] {
    if (!announced) announced.emplace(settings.targetUrl);
  };
  if (!NetConnected(settings.probeUrl, startHead)) {
    announced.reset();
    platform::showInfoMessage(kNoNetworkText);
    return;
  }
  startHead();
  const platform::Path target = platform::joinPath(settings.appPath, kTargetName);
  const update::UpdateResult result = update::UpdateFile(
      settings.targetUrl, target, settings.publicKey, web::answerOf(std::move(*announced)));
  if (result.failure) platform::writeDiagnostic("update", result.failure->line());
  switch (result.outcome) {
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
