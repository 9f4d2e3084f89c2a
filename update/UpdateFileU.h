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
#include "web/SignatureFetch.h"

namespace tovu::update {

inline constexpr char kTempFileName[] = "downtemp.tmp";
using web::kSignatureSuffix;
inline constexpr char kInUseText[] = "本地文件占用中因此无法更新，请退出程序后再试";
// Shown, with the path after it, when something other than a file is at one of the launcher's
// names: it is left as it is, and the update goes through once the name is free.
inline constexpr char kNotAFileText[] = "此处不是文件因此无法更新，请移走后再试：";
// Shown when another launcher in the same folder is updating the program at this moment.
inline constexpr char kBusyText[] = "另一个更新程序正在更新，请稍后再试";
// Shown when the program's disk has no room for the release: the room it needs follows, then
// the tail. Nothing was downloaded (or what was is removed); the old program stays.
inline constexpr char kDiskFullText[] = "磁盘空间不足，无法下载更新。程序所在的磁盘至少需要 ";
inline constexpr char kDiskFullTail[] = " 可用空间，请清理后再试";

// The room the user is told of, in MB (2^20 bytes, as the system's file views count them),
// rounded up to a tenth: "2.6 MB".
std::string roomText(std::uint64_t bytes);

// This computer's clock, in Unix seconds.
std::int64_t nowSeconds();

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
// file and another launcher at work. The result says what was done and why, for the caller's
// diagnostics line and messages.
UpdateResult UpdateFile(const std::string& url, const platform::Path& fileName,
                        std::string_view trustedKey,
                        const std::optional<platform::FileTime>& announced);

}  // namespace tovu::update
