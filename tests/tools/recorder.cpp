// Test program standing in for the target: appends one JSON line to the file named by
// TOVU_RECORDER_OUT (or recorder.out in its current folder) with its current folder, its
// parameter text as it was handed over and the arguments split from it, then ends. With
// TOVU_RECORDER_HOLD_S=N it stays running N seconds afterwards, so that its program file is in use.
// With TOVU_RECORDER_CLAIM=PATH it first claims PATH as a launcher claims its download's file
// (platform::OutputFile::claim) and holds it until it ends, as a launcher at work does.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "tests/tools/JsonText.h"

namespace {

// More arguments than any test passes.
constexpr std::size_t kMaxArguments = 64;

}  // namespace

int main(int argc, char** argv) {
  using namespace tovu;
  platform::initCommandLine(argc, argv);
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < kMaxArguments; ++i) {
    std::string argument = platform::commandLineArgument(i);
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
  }
  const std::string params = platform::rawParameterText();
  std::string list;
  for (const auto& argument : arguments) {
    if (!list.empty()) list += ',';
    list += tovu::tools::jsonString(argument);
  }
  const std::string cwd = platform::pathToUtf8(std::filesystem::current_path().native());
  platform::OutputFile claimed;
  if (const char* claim = std::getenv("TOVU_RECORDER_CLAIM"); claim != nullptr && *claim != '\0') {
    claimed = platform::OutputFile::claim(platform::pathFromUtf8(claim));
  }
  const char* out = std::getenv("TOVU_RECORDER_OUT");
  {
    std::ofstream record(out != nullptr && *out != '\0' ? std::filesystem::path(out)
                                                        : std::filesystem::path("recorder.out"),
                         std::ios::app | std::ios::binary);
    record << "{\"cwd\":" << tovu::tools::jsonString(cwd)
           << ",\"params\":" << tovu::tools::jsonString(params) << ",\"args\":[" << list << "]}\n";
  }
  if (const char* hold = std::getenv("TOVU_RECORDER_HOLD_S"); hold != nullptr) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
  }
  return 0;
}
