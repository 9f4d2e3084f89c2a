// Benchmark tool: our HTTP client's GET of one URL into one file, nothing else (no dialog, no
// hash, no flush to disk), to compare with curl -o as the raw transfer ceiling.
//   rawget URL FILE  ->  exit code 0 and the byte count on standard output, or 1 and the reason.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "net/HttpClient.h"
#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Path.h"

int main(int argc, char** argv) {
  using namespace tovu;
  platform::initCommandLine(argc, argv);
  platform::initApplication();
  const std::string url = platform::commandLineArgument(1);
  const std::string file = platform::commandLineArgument(2);
  if (url.empty() || file.empty()) {
    std::fprintf(stderr, "usage: rawget URL FILE\n");
    return 2;
  }
  try {
    platform::OutputFile output = platform::OutputFile::create(platform::pathFromUtf8(file));
    net::HttpClient client;
    client.url = url;
    client.bodySink = [&output](std::span<const char> piece) { output.write(piece); };
    client.get();
    output.close();
    std::printf("%lld\n", static_cast<long long>(client.receivedCount()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawget: %s\n", e.what());
    return 1;
  }
}
