#include "web/Gzip.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace tovu::web {
namespace {

// Bytes of decoded output produced per inflate call.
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

  std::string decode(std::string_view data, std::size_t maxDecodedBytes) {
    std::string decoded;
    std::vector<unsigned char> chunk(kInflateChunkBytes);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      appendCapped(decoded, chunk.size() - stream_.avail_out, chunk, maxDecodedBytes);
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
                           const std::vector<unsigned char>& chunk, std::size_t maxDecodedBytes) {
    if (decoded.size() + produced > maxDecodedBytes) {
      throw std::length_error("decoded body " + std::to_string(decoded.size() + produced) + " > " +
                              std::to_string(maxDecodedBytes) + " bytes");
    }
    decoded.append(reinterpret_cast<const char*>(chunk.data()), produced);
  }

  z_stream stream_{};
};

}  // namespace

std::string decodeGzip(std::string_view data, std::size_t maxDecodedBytes) {
  return GzipInflater().decode(data, maxDecodedBytes);
}

}  // namespace tovu::web
