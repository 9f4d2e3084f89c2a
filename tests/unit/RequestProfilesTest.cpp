// Every request the launcher sends, byte for byte, sent by the operation that sends it: the
// probe, the HEAD, the download dialog and the signature fetch.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/Launcher.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"
#include "update/FormDownFileU.h"
#include "web/GetUrlModiTimeU.h"
#include "web/SignatureFetch.h"

namespace {

using tovu::test::Response;
using tovu::test::ScriptedServer;

ScriptedServer& server() { return ScriptedServer::instance(); }

TEST(RequestProfiles, EachRequestSendsExactlyItsLines) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server().port()) + "\r\n";
  // The probe's page and the HEAD ask alike.
  const std::string asBrowser =
      "Accept: */*\r\n"
      "Connection: close\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n" +
      host + "Pragma: no-cache\r\n";
  tovu::test::TempFolder folder;
  struct Row {
    const char* name;
    Response response;
    std::function<bool(const std::string& url)> send;  // true when the operation succeeded
    std::string method;
    std::string lines;  // between the request line and the blank line
  };
  const std::vector<Row> rows = {
      {"probe",
       Response::http(200, std::string("<title>") + tovu::launcher::kProbeMarker + "</title>"),
       [](const std::string& url) { return tovu::launcher::NetConnected(url); }, "GET", asBrowser},
      {"HEAD", Response::http(200, "", {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}),
       [](const std::string& url) {
         return tovu::web::GetUrlModiTime(tovu::web::ModiTimeRequest(url)).has_value();
       },
       "HEAD", asBrowser},
      {"download", Response::http(200, "program"),
       [&folder](const std::string& url) {
         return tovu::update::DownFile(url, folder.path("downtemp.tmp")) ==
                tovu::update::DownOutcome::Complete;
       },
       "GET",
       "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
       "User-Agent: Mozilla/3.0 (compatible)\r\n" +
           host},
      {"signature", Response::http(200, "signature"),
       [](const std::string& url) { return tovu::web::fetchSignature(url).text == "signature"; },
       "GET",
       "Accept: */*\r\n"
       "User-Agent: Mozilla/3.0 (compatible)\r\n" +
           host + "Pragma: no-cache\r\nCache-Control: no-cache\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(row.name);
    server().script(path, {row.response});
    EXPECT_TRUE(row.send(server().url(path)));
    const auto requests = server().requests(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, row.method + " " + path + " HTTP/1.0\r\n" + row.lines + "\r\n");
  }
}

}  // namespace
