#include "system/Dependencies.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gcrypt.h>
#include <pcre2.h>
#include <zlib.h>

namespace tovu::system {

std::string zlibVersion() { return ::zlibVersion(); }

std::string pcre2Version() {
  char buffer[64] = {};
  pcre2_config(PCRE2_CONFIG_VERSION, buffer);
  return buffer;
}

std::string gcryptVersion() {
  const char* version = gcry_check_version(nullptr);
  return version ? version : "";
}

}  // namespace tovu::system
