// The download dialog's result belongs to its own call.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"
#include "update/FormDownFileU.h"

namespace {

using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::update::DownFile;
using tovu::update::DownOutcome;

// A dialog that closes before its transfer reports a failure, whatever an earlier call gave.
TEST(DownFile, ADialogThatClosesAtOnceAfterACompleteDownloadReportsAFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "the early close shows a message box, which waits for a user there";
#else
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("program");
  server.script(path, {Response::http(200, "program")});
  tovu::test::TempFolder folder;
  EXPECT_EQ(DownFile(server.url(path), folder.path("downtemp.tmp")), DownOutcome::Complete);
  // A folder that is not empty has the download's name: it cannot be deleted, so the dialog
  // says so and closes before any transfer.
  const auto blocked = folder.path("blocked");
  std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
  EXPECT_EQ(DownFile(server.url(path), blocked), DownOutcome::Failed);
  EXPECT_EQ(server.requests(path).size(), 1u);
#endif
}

}  // namespace
