#include "web/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tovu::web {
namespace {

// Bytes of decoded output produced per inflate call.
constexpr std::size_t kInflateChunkBytes = 64 * 1024;
// Window bits that make zlib expect the gzip framing of RFC 1952 around the deflate data.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

}  // namespace

// One zlib inflate state, ended on every path.
struct GzipDecoder::Inflater {
  Inflater() {
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
      throw std::runtime_error("zlib could not start inflating");
    }
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream stream{};
  std::vector<unsigned char> chunk = std::vector<unsigned char>(kInflateChunkBytes);
  std::size_t maxDecodedBytes = 0;
  std::size_t decodedBytes = 0;
  bool memberEnded = false;  // the data so far ends with a member's trailer
};

GzipDecoder::GzipDecoder(std::size_t maxDecodedBytes) : inflater_(std::make_unique<Inflater>()) {
  inflater_->maxDecodedBytes = maxDecodedBytes;
}

GzipDecoder::~GzipDecoder() = default;

bool GzipDecoder::feed(std::string_view data, const Output& output) {
  Inflater& in = *inflater_;
  z_stream& stream = in.stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  bool outputFull = false;
  while (stream.avail_in > 0 || outputFull) {
    if (in.memberEnded) {
      inflateReset(&stream);  // another member follows
      in.memberEnded = false;
    }
    stream.next_out = in.chunk.data();
    stream.avail_out = static_cast<uInt>(in.chunk.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = in.chunk.size() - stream.avail_out;
    // The bytes up to the cap go out first, so whether the reader had enough before the cap does
    // not depend on how the output was cut into chunks.
    const std::size_t withinCap = std::min(produced, in.maxDecodedBytes - in.decodedBytes);
    const std::size_t decodedBefore = in.decodedBytes;
    in.decodedBytes += withinCap;
    if (withinCap > 0 && !output({reinterpret_cast<const char*>(in.chunk.data()), withinCap})) {
      return false;
    }
    if (withinCap < produced) {
      throw std::length_error("decoded body " + std::to_string(decodedBefore + produced) + " > " +
                              std::to_string(in.maxDecodedBytes) + " bytes");
    }
    outputFull = stream.avail_out == 0;
    if (rc == Z_STREAM_END) {
      in.memberEnded = true;
      outputFull = false;
    } else if (rc == Z_BUF_ERROR) {
      return true;  // all input taken: the rest comes with the next piece
    } else if (rc != Z_OK) {
      throw std::runtime_error(std::string("not gzip data: ") +
                               (stream.msg ? stream.msg : "zlib error " + std::to_string(rc)));
    }
  }
  return true;
}

void GzipDecoder::finish() const {
  if (!inflater_->memberEnded) throw std::runtime_error("gzip data ends before its trailer");
}

std::string decodeGzip(std::string_view data, std::size_t maxDecodedBytes) {
  std::string decoded;
  GzipDecoder decoder(maxDecodedBytes);
  decoder.feed(data, [&decoded](std::string_view piece) {
    decoded.append(piece);
    return true;
  });
  decoder.finish();
  return decoded;
}

}  // namespace tovu::web
