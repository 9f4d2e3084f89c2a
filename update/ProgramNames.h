#pragma once
// The names the launcher keeps beside the program: the program's own, its kept signature's and
// the temporaries of both. The launcher, the update and the maker's check take them from here;
// nothing else spells them.

#include "platform/Path.h"
#include "web/SignatureFetch.h"

namespace tovu::update {

// The program the launcher keeps up to date and starts, in the launcher's folder.
inline constexpr char kProgramName[] = "tovu.exe";
// The signature beside the program: on disk as on the server, where the web layer adds it to
// the program's URL.
using web::kSignatureSuffix;
// The download, in the program's folder until it is proven and renamed over the program.
inline constexpr char kDownloadTemporaryName[] = "downtemp.tmp";
// A kept signature is written under its own name and this ("tovu.exe.minisig.tmp"), then
// renamed into place.
inline constexpr char kKeptTemporarySuffix[] = ".tmp";

// Where the signature of `program` is kept: beside it, under its name and kSignatureSuffix.
inline platform::Path keptSignaturePath(const platform::Path& program) {
  return program + platform::pathFromUtf8(kSignatureSuffix);
}

// The temporary name a kept signature is written under before it is renamed into place.
inline platform::Path keptSignatureTemporary(const platform::Path& keptPath) {
  return keptPath + platform::pathFromUtf8(kKeptTemporarySuffix);
}

// Where the download of `program` is written until it is put in place.
inline platform::Path downloadTemporary(const platform::Path& program) {
  return platform::joinPath(platform::folderOf(program), kDownloadTemporaryName);
}

}  // namespace tovu::update
