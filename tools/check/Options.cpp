#include "tools/check/Options.h"

#include <charconv>
#include <stdexcept>

#include "launcher/BuildSettings.h"
#include "tools/check/Limits.h"

namespace tovu::check {
namespace {

struct ValueOption {
  const char* name;
  std::optional<std::string> Options::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--key", &Options::key},
    {"--local", &Options::local},
    {"--probe", &Options::probe},
    {"--offline-signature", &Options::offlineSignature},
    {"--signed-at", &Options::signedAt},
};

constexpr char kDownloadLimitOption[] = "--download-limit";

// Whole seconds from 1 to kMaxDownloadTimeLimit.
std::chrono::seconds downloadLimitOf(const std::string& text) {
  long long seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || seconds < 1 ||
      seconds > kMaxDownloadTimeLimit.count()) {
    throw std::invalid_argument(
        std::string(kDownloadLimitOption) + " takes whole seconds from 1 to " +
        std::to_string(kMaxDownloadTimeLimit.count()) + ", got \"" + text + "\"");
  }
  return std::chrono::seconds(seconds);
}

// True when `arguments[i]` is one of the value options; its value is then taken.
bool takeValueOption(const std::vector<std::string>& arguments, std::size_t& i, Options& options) {
  for (const ValueOption& option : kValueOptions) {
    if (arguments[i] != option.name) continue;
    if (i + 1 >= arguments.size()) {
      throw std::invalid_argument(std::string(option.name) + " needs a value");
    }
    options.*option.field = arguments[++i];
    return true;
  }
  return false;
}

void checkCombination(const Options& options, bool urlGiven) {
  if (options.offlineSignature && !options.local) {
    throw std::invalid_argument("--offline-signature needs --local FILE, the signed program");
  }
  if (options.offlineSignature && (urlGiven || options.probe)) {
    throw std::invalid_argument("--offline-signature asks no server: no URL, no --probe");
  }
  if (options.signedAt &&
      (urlGiven || options.probe || options.local || options.offlineSignature)) {
    throw std::invalid_argument(
        "--signed-at asks no server and judges no program: no URL, --probe, --local or "
        "--offline-signature");
  }
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  options.url = build::kTargetUrl;
  options.downloadLimit = kDownloadTimeLimit;
  bool urlGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (takeValueOption(arguments, i, options)) continue;
    if (argument == kDownloadLimitOption) {
      if (i + 1 >= arguments.size()) {
        throw std::invalid_argument(std::string(kDownloadLimitOption) + " needs a value");
      }
      options.downloadLimit = downloadLimitOf(arguments[++i]);
    } else if (argument == "--target-name") {
      options.targetName = true;
    } else if (argument == "--target-url") {
      options.targetUrl = true;
    } else if (argument == "--limits") {
      options.limits = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument.starts_with("-")) {
      throw std::invalid_argument("unknown option " + argument);
    } else if (urlGiven) {
      throw std::invalid_argument("one URL only, got " + options.url + " and " + argument);
    } else {
      options.url = argument;
      urlGiven = true;
    }
  }
  checkCombination(options, urlGiven);
  return options;
}

std::string usageText() {
  return std::string(
             "usage: tovu_check [--key KEY] [--local FILE] [--probe URL] [--download-limit S] "
             "[URL]\n"
             "       tovu_check [--key KEY] --offline-signature SIG --local FILE\n"
             "       tovu_check [--key KEY] --signed-at SIG\n"
             "       tovu_check --target-name\n"
             "       tovu_check --target-url\n"
             "       tovu_check --limits\n"
             "\n"
             "Checks a release on the maker's server as a launcher sees it: the HEAD, the\n"
             "signature (URL.minisig) and the program, each asked for as the launcher asks and\n"
             "judged by the launcher's own code. Nothing is written: the program is hashed as it\n"
             "arrives. The HEAD is asked several times, each on a new connection, and the\n"
             "answers compared (edges or mirrors out of step).\n"
             "\n"
             "  URL                      the program's URL; default the compiled-in\n"
             "                           ") +
         build::kTargetUrl +
         "\n"
         "  --key KEY                the maker's public key: a minisign .pub file or its base64\n"
         "                           line; default the compiled-in key\n"
         "  --local FILE             also what a launcher beside FILE would do; FILE.minisig is\n"
         "                           the signature it kept of the installed release\n"
         "  --probe URL              also whether the probe page arrives within the launcher's\n"
         "                           limits and holds the portal's name\n"
         "  --download-limit S       gives the program's download S seconds in all (default " +
         std::to_string(kDownloadTimeLimit.count()) +
         ");\n"
         "                           a launcher has no such limit: its user can cancel\n"
         "  --offline-signature SIG  asks no server: whether a launcher accepts the signature\n"
         "                           file SIG for the program FILE given with --local\n"
         "  --signed-at SIG          prints the timestamp (Unix seconds) a launcher reads from\n"
         "                           the signature file SIG, which must hold as a kept one;\n"
         "                           exit 1 and the reason when it does not\n"
         "  --target-name            prints the name a launcher keeps its program under: the\n"
         "                           name a release must have\n"
         "  --target-url             prints the URL a launcher fetches its program from\n"
         "  --limits                 prints every limit a launcher keeps: its name, value and\n"
         "                           unit, and why it exists\n"
         "\n"
         "One line per check (ok, warn or FAIL, and why), then the verdict: what a launcher\n"
         "would do. Exit status 0 when every check passed and a launcher would end with a\n"
         "verified program, 1 when not, 2 for a usage error.\n";
}

}  // namespace tovu::check
