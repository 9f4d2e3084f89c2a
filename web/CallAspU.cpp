#include "web/CallAspU.h"

#include <zlib.h>

#include <chrono>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovu::web {
namespace {

constexpr char kAccept[] = "*/*";
constexpr char kConnection[] = "close";
constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";
constexpr std::chrono::milliseconds kTickInterval{1000};
constexpr std::size_t kInflateChunkBytes = 64 * 1024;
// Window bits that make zlib expect the gzip framing of RFC 1952 around the deflate data.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

// One zlib inflate state, ended on every path.
class GzipInflater {
 public:
  GzipInflater() {
    if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) {
      throw std::runtime_error("zlib could not start inflating");
    }
  }
  ~GzipInflater() { inflateEnd(&stream_); }
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // RFC 1952 data, one member or several in a row. Throws on data that is not gzip, that ends
  // before a member's trailer, or that decodes to more than kMaxDecodedBytes.
  std::string decode(std::string_view data) {
    std::string decoded;
    std::vector<unsigned char> chunk(kInflateChunkBytes);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      appendCapped(decoded, chunk.size() - stream_.avail_out, chunk);
      if (rc == Z_STREAM_END) {
        if (stream_.avail_in == 0) return decoded;
        inflateReset(&stream_);  // another member follows
      } else if (rc == Z_BUF_ERROR) {
        throw std::runtime_error("gzip data ends before its trailer");
      } else if (rc != Z_OK) {
        throw std::runtime_error(std::string("not gzip data: ") +
                                 (stream_.msg ? stream_.msg : "zlib error " + std::to_string(rc)));
      }
    }
  }

 private:
  static void appendCapped(std::string& decoded, std::size_t produced,
                           const std::vector<unsigned char>& chunk) {
    if (decoded.size() + produced > kMaxDecodedBytes) {
      throw std::length_error("decoded body " + std::to_string(decoded.size() + produced) + " > " +
                              std::to_string(kMaxDecodedBytes) + " bytes");
    }
    decoded.append(reinterpret_cast<const char*>(chunk.data()), produced);
  }

  z_stream stream_{};
};

// The sink of the raw body: an in-memory stream held to kMaxRawBodyBytes.
net::BodySink memorySink(std::string& raw) {
  return [&raw](std::span<const char> piece) {
    if (raw.size() + piece.size() > kMaxRawBodyBytes) {
      throw std::length_error("body " + std::to_string(raw.size() + piece.size()) + " > " +
                              std::to_string(kMaxRawBodyBytes) + " bytes");
    }
    raw.append(piece.data(), piece.size());
  };
}

}  // namespace

bool TDF::DoFetch(net::HttpClient& cli, const std::string& url, std::string& content,
                  int limitSecs) {
  bool result = false;
  FHttpCli = &cli;
  content.clear();
  FLimitSecs = limitSecs;
  FIdleSecs = 0;
  std::string raw;
  try {
    FTimer = std::make_unique<platform::Timer>(kTickInterval, [this] { TimerTick(); });
    FTimer->setEnabled(true);
    cli.userAgent = kUserAgent;
    cli.noCache = true;
    cli.connection = kConnection;
    cli.accept = kAccept;
    cli.onDocData = [this] { DocData(); };
    cli.url = url;
    cli.bodySink = memorySink(raw);
    cli.get();
    const bool gzipped = cli.contentEncoding() == "gzip";
    content = gzipped ? GzipInflater().decode(raw) : std::move(raw);
    result = true;
  } catch (...) {
    content.clear();
  }
  FTimer.reset();
  cli.onDocData = nullptr;
  cli.bodySink = nullptr;
  return result;
}

void TDF::TimerTick() {
  ++FIdleSecs;
  if (FIdleSecs >= FLimitSecs) {
    FTimer->setEnabled(false);
    FHttpCli->abort();
  }
}

void TDF::DocData() {
  FTimer->setEnabled(false);
  FIdleSecs = 0;
  FTimer->setEnabled(true);
}

bool CallAsp(const std::string& url, std::string& content, int limitSecs) {
  try {
    net::HttpClient cli;
    TDF fetch;
    return fetch.DoFetch(cli, url, content, limitSecs);
  } catch (...) {
    content.clear();
    return false;
  }
}

}  // namespace tovu::web
