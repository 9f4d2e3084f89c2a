// Starting another program: in its own folder, with the parameter text split into arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "system/RunExeU.h"
#include "tests/support/TempFolder.h"

namespace tovu::system {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long the started program may take to leave its record.
constexpr auto kRecordDeadline = 10s;
// Pause between looks for the record.
constexpr auto kRecordPoll = 20ms;

std::string readWhenWritten(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kRecordDeadline;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return "(no record after 10 s)";
    std::this_thread::sleep_for(kRecordPoll);
  }
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A POSIX shell script that records its current folder and its arguments, one a line; the
// record appears whole (written aside, then renamed).
void writeRecorderScript(const fs::path& script, const fs::path& record) {
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << record.string()
      << ".part' && mv '" << record.string() << ".part' '" << record.string() << "'\n";
  out.close();
  fs::permissions(script, fs::perms::owner_all);
}

TEST(RunExe, StartsTheProgramInItsOwnFolderWithTheParametersSplit) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "records through a POSIX shell script";
  test::TempFolder folder;
  fs::create_directories(folder.root() / "program folder");
  const fs::path script = folder.root() / "program folder" / "recorder.sh";
  const fs::path record = folder.root() / "record.txt";
  writeRecorderScript(script, record);

  RunExe(script.native(), "first \"second  arg\" \xE4\xB8\xAD");

  const std::string expected = fs::canonical(folder.root() / "program folder").string() +
                               "\nfirst\nsecond  arg\n\xE4\xB8\xAD\n";
  EXPECT_EQ(readWhenWritten(record), expected);
}

TEST(RunExe, AProgramThatDoesNotExistFailsSilently) {
  test::TempFolder folder;
  EXPECT_NO_THROW(RunExe(folder.path("absent/tovu.exe"), "x"));
}

}  // namespace
}  // namespace tovu::system
