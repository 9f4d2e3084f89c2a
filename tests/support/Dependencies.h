#pragma once
// Versions of the libraries the program is linked with: proves each is really linked in.

#include <string>

namespace tovu::system {

std::string zlibVersion();
std::string pcre2Version();
std::string sodiumVersion();

}  // namespace tovu::system
