#pragma once
// Every request the launcher sends, as its server sees it: the HTTP version and the header lines
// in their order, the Host line's value being the URL's.

#include "net/HttpClient.h"

namespace tovu::web {

// The probe's page: a browser of its time, asking past caches.
inline constexpr net::RequestProfile kProbeProfile{
    "1.0",
    {"Accept: */*", "Connection: close",
     "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)", net::kHostLine,
     "Pragma: no-cache"}};

// The HEAD asks as the probe does.
inline constexpr net::RequestProfile kHeadProfile = kProbeProfile;

// The download dialog's GET: no Connection and no Pragma line.
inline constexpr net::RequestProfile kDownloadProfile{
    "1.0",
    {"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
     "User-Agent: Mozilla/3.0 (compatible)", net::kHostLine}};

// The signature's GET: the dialog's agent, past every cache that obeys either no-cache line.
inline constexpr net::RequestProfile kSignatureProfile{
    "1.0",
    {"Accept: */*", "User-Agent: Mozilla/3.0 (compatible)", net::kHostLine, "Pragma: no-cache",
     "Cache-Control: no-cache"}};

}  // namespace tovu::web
