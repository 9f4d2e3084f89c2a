#include "tests/support/Dependencies.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sodium.h>
#include <zlib.h>

namespace tovu::system {

std::string zlibVersion() { return ::zlibVersion(); }

std::string pcre2Version() {
  char buffer[64] = {};
  pcre2_config(PCRE2_CONFIG_VERSION, buffer);
  return buffer;
}

std::string sodiumVersion() { return sodium_version_string(); }

}  // namespace tovu::system
