#pragma once
// The checker's command line.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovu::check {

struct Options {
  std::string url;  // the compiled-in target URL when none is given
  std::optional<std::string> key;
  std::optional<std::string> local;
  std::optional<std::string> probe;
  std::optional<std::string> offlineSignature;
  std::optional<std::string> signedAt;  // the signature file whose timestamp is printed
  std::chrono::seconds downloadLimit;   // the download in all
  bool targetName = false;
  bool targetUrl = false;
  bool limits = false;
  bool help = false;
};

// The arguments after the program's name. Throws std::invalid_argument saying what is wrong.
Options parseOptions(const std::vector<std::string>& arguments);

std::string usageText();

}  // namespace tovu::check
