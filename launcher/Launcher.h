#pragma once
// The launcher's main flow: connectivity probe, update of the target program, the user's
// messages, start of the target.

#include <string>
#include <string_view>

#include "launcher/Limits.h"
#include "platform/Path.h"
#include "web/CallAspU.h"

namespace tovu::launcher {

inline constexpr char kApplicationTitle[] = "更新程序";
inline constexpr char kTargetName[] = "tovu.exe";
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

// The connectivity probe, begun at construction and carried on by the event loop's waits, so
// that other requests run beside it. It succeeds once the page's body holds the marker.
class NetProbe {
 public:
  explicit NetProbe(const std::string& probeUrl)
      : fetch_(probeUrl, kProbeIdleLimitSecs, kProbeMarker) {}
  // Waits until the probe has ended: true when the internet can be reached.
  bool connected();
  // connected()'s first half, for a caller that reports what the probe found: waits until the
  // fetch has ended; true when it ended well, whole or at the marker (see web::TDF::End), with
  // `page` holding the body as far as it was read. holdsProbeMarker is the second half.
  bool arrived(std::string& page) { return fetch_.End(page); }

 private:
  web::AspFetch fetch_;
};

bool NetConnected(const std::string& probeUrl);
void UpdateAndRun(const LauncherSettings& settings);

}  // namespace tovu::launcher
