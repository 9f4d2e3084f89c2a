// Starting another program: in its own folder, with the parameter text split into arguments.
// The started program is the recorder test tool, which writes down what it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/Shell.h"
#include "platform/SystemError.h"
#include "system/DirUnit.h"
#include "system/RunExeU.h"
#include "tests/support/TempFolder.h"

namespace tovu::system {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long the started program may take to leave its record.
constexpr auto kRecordDeadline = 20s;
// Pause between looks for the record.
constexpr auto kRecordPoll = 20ms;

// The recorder of this build: in tools/ beside this program, with its file name ending.
fs::path recorderProgram() {
  const std::string self = platform::pathToUtf8(platform::fileNameOf(platform::programFilePath()));
  const bool windowsProgram = self.size() > 4 && self.substr(self.size() - 4) == ".exe";
  return fs::path(AppPath()) / "tools" / (windowsProgram ? "recorder.exe" : "recorder");
}

// The record's one line, once the recorder has written all of it.
std::string readRecord(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kRecordDeadline;
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    if (!text.empty() && text.back() == '\n') return text;
    if (std::chrono::steady_clock::now() > deadline) return "(no record after 20 s)";
    std::this_thread::sleep_for(kRecordPoll);
  }
}

// The text of the JSON string member `name` in `record`, with \\ and \" undone.
std::string jsonMember(const std::string& record, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  std::size_t pos = record.find(key);
  if (pos == std::string::npos) return "(no " + name + ")";
  std::string value;
  for (pos += key.size(); pos < record.size() && record[pos] != '"'; ++pos) {
    if (record[pos] == '\\' && pos + 1 < record.size()) ++pos;
    value += record[pos];
  }
  return value;
}

TEST(RunExe, StartsTheProgramInItsOwnFolderWithTheParametersSplit) {
  const fs::path recorder = recorderProgram();
  ASSERT_TRUE(fs::exists(recorder)) << recorder.string() << " is not built";
  test::TempFolder folder;
  const fs::path programFolder = folder.path("program folder \xE4\xB8\xAD");  // 中
  fs::create_directories(programFolder);
  const fs::path program = programFolder / recorder.filename();
  fs::copy_file(recorder, program);

  RunExe(program.native(), "first \"second  arg\" \xE6\x96\x87");  // 文

  const std::string record = readRecord(programFolder / "recorder.out");
  EXPECT_TRUE(fs::equivalent(platform::pathFromUtf8(jsonMember(record, "cwd")), programFolder))
      << record;
  EXPECT_NE(record.find("\"args\":[\"first\",\"second  arg\",\"\xE6\x96\x87\"]"), std::string::npos)
      << record;
}

TEST(RunExe, AProgramThatDoesNotExistFailsSilently) {
  test::TempFolder folder;
  EXPECT_NO_THROW(RunExe(folder.path("absent/tovu.exe"), "x"));
}

// The reason reaches the diagnostics through RunExe; the user is told nothing.
TEST(RunExe, TheShellSaysWhyAProgramCouldNotStart) {
  test::TempFolder folder;
  const platform::Path absent = folder.path("absent.exe");
  try {
    platform::shellOpen(absent, "", folder.path(""));
    ADD_FAILURE() << "a program that does not exist was started";
  } catch (const platform::SystemError& e) {
    EXPECT_NE(std::string(e.what()).find("start "), std::string::npos) << e.what();
    EXPECT_FALSE(e.reason().empty());
  }
}

}  // namespace
}  // namespace tovu::system
