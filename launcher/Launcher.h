#pragma once
// The launcher's main flow: connectivity probe, update of the target program, the user's
// messages, start of the target.

#include <functional>
#include <string>
#include <string_view>

#include "launcher/Limits.h"
#include "platform/Path.h"
#include "update/ProgramNames.h"

namespace tovu::launcher {

inline constexpr char kApplicationTitle[] = "更新程序";
inline constexpr auto& kTargetName = update::kProgramName;
// The portal's own name in code page 936 ("百度"); the probe searches the page's raw bytes.
inline constexpr char kProbeMarker[] = "\xB0\xD9\xB6\xC8";

inline constexpr char kNoNetworkText[] = "网络未连通!";
inline constexpr char kUsingOldText[] = "更新失败，使用旧版程序";
inline constexpr char kNoProgramText[] = "更新失败，网络可能有问题";

struct LauncherSettings {
  std::string targetUrl;
  std::string probeUrl;
  std::string publicKey;   // the maker's minisign public key, base64 line
  platform::Path appPath;  // the launcher's folder, separator included
  std::string firstArgument;
};

// Whether the probe page (its bytes as far as they were read) proves the portal answered: it
// holds kProbeMarker.
bool holdsProbeMarker(std::string_view page);

// The probe's fetch as NetConnected makes it: true when the page arrived, whole or up to the
// marker's end (see web::TDF::DoFetch), `page` then holding it as far as it was read.
// `onRequestSent` runs once the probe's request has gone out.
bool fetchProbePage(const std::string& probeUrl, std::string& page,
                    std::function<void()> onRequestSent = {});

// The connectivity probe: the page arrived and holds kProbeMarker. Every wait in it carries on
// the requests started before it.
bool NetConnected(const std::string& probeUrl, std::function<void()> onRequestSent = {});
void UpdateAndRun(const LauncherSettings& settings);

}  // namespace tovu::launcher
