#pragma once
// The signature material made at build time by make-signature-fixtures.sh: real keys, a real
// program file and real signatures of it (see that script for the list).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/Path.h"

namespace tovu::test {

inline std::string sigFixtureDir() {
  if (const char* dir = std::getenv("TOVU_SIG_FIXTURES"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return TOVU_SIG_FIXTURES_DIR;
}

inline std::string sigFixturePath(const std::string& name) { return sigFixtureDir() + "/" + name; }

inline std::string readSigFixture(const std::string& name) {
  // By the system's wide name on Windows: the tree may sit in a folder with any characters.
  std::ifstream in(std::filesystem::path(tovu::platform::pathFromUtf8(sigFixturePath(name))),
                   std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + sigFixturePath(name) +
                             " (made at build time by make-signature-fixtures.sh; "
                             "TOVU_SIG_FIXTURES overrides the folder)");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base64 line of a fixture public key (its last line).
inline std::string sigFixtureKeyLine(const std::string& name) {
  std::string text = readSigFixture(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

}  // namespace tovu::test
