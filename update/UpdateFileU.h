#pragma once
// Brings one local file up to date from its URL: compares the server's last-modified time with
// the local last-write time, downloads through the dialog when they differ, proves the download
// authentic, puts it in place and stamps it with the server's time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "update/Limits.h"
#include "update/UpdatePlan.h"
#include "update/UpdateResult.h"
#include "web/GetUrlModiTimeU.h"

namespace tovu::update {

// The room the user is told of, in MB (2^20 bytes, as the system's file views count them),
// rounded up to a tenth: "2.6 MB".
std::string roomText(std::uint64_t bytes);

// The facts of the program beside the launcher that an update starts from: whether it is there
// and its last-write time.
void lookAtProgram(UpdateFacts& facts, const platform::Path& program);
// The facts the plan's LookAtFolder asks for: whether the program is in use (running), and the
// first of the launcher's names beside it (the program, its kept signature, their temporaries)
// that holds something other than a file.
void lookAtFolder(UpdateFacts& facts, const platform::Path& program);

// `trustedKey`: the maker's minisign public key (base64 line). The download must carry a valid
// signature by it at url + ".minisig" whose trusted comment names fileName's own name.
// `announced`: the HEAD's time of the server's program, asked beside other work (nullopt: the
// HEAD gave none). Gathers the facts the plan (planUpdate) asks for, a part at a time, and
// carries out the step it ends with; the user is told of a program in use, a name that holds no
// file, another launcher at work and a release refused as signed ahead of this computer's
// clock. The result says what was done and why, for the caller's diagnostics line and messages.
UpdateResult UpdateFile(const std::string& url, const platform::Path& fileName,
                        std::string_view trustedKey,
                        const std::optional<platform::FileTime>& announced);
// The same with the HEAD's whole answer: when its request failed, the update's result names
// that failure's reason (a refused connection, a certificate, a bad status...), not only that
// no time came.
UpdateResult UpdateFile(const std::string& url, const platform::Path& fileName,
                        std::string_view trustedKey, const web::ModiTimeAnswer& head);

}  // namespace tovu::update
