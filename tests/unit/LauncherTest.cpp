// The connectivity probe against the scripted server: its two halves (the fetch, then the
// marker) make its verdict, as the maker's check reports them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/Launcher.h"
#include "tests/support/ScriptedServer.h"

namespace {

using tovu::launcher::fetchProbePage;
using tovu::launcher::holdsProbeMarker;
using tovu::launcher::kProbeMarker;
using tovu::launcher::NetConnected;
using tovu::test::Response;
using tovu::test::ScriptedServer;

ScriptedServer& server() { return ScriptedServer::instance(); }

TEST(ProbeMarker, IsThePortalsNameInItsOwnBytes) {
  struct Row {
    const char* name;
    std::string page;
    bool holds;
  };
  const std::string marker = kProbeMarker;
  const std::vector<Row> rows = {
      {"in the title", "<title>" + marker + "</title>", true},
      {"the page is the marker", marker, true},
      {"in UTF-8 instead", "<title>\xE7\x99\xBE\xE5\xBA\xA6</title>", false},
      {"half of it at the end", "<title>" + marker.substr(0, 2), false},
      {"empty page", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(holdsProbeMarker(row.page), row.holds);
  }
}

TEST(NetConnected, IsArrivedAndHoldingTheMarker) {
  struct Row {
    const char* name;
    Response response;
    bool arrived;
    bool connected;
  };
  const std::string page = std::string("<html><title>") + kProbeMarker + "</title></html>";
  const std::vector<Row> rows = {
      {"the portal", Response::http(200, page), true, true},
      {"a page without its name", Response::http(200, "<html>captive</html>"), true, false},
      // The marker ends the fetch: a server that then stalls does not fail the probe.
      {"the name, then silence",
       Response().send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + page).hang(10), true,
       true},
      {"an error page with the name", Response::http(404, page), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, {row.response, row.response});
    EXPECT_EQ(NetConnected(server().url(path)), row.connected);
    std::string got;
    EXPECT_EQ(fetchProbePage(server().url(path), got), row.arrived);
    EXPECT_EQ(row.arrived && holdsProbeMarker(got), row.connected);
  }
}

}  // namespace
