#pragma once
// Decoding of a gzip-labelled page body (RFC 1952), apart from the fetch so it can be tested and
// fuzzed on its own: all at once, or piece by piece as the body arrives.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovu::web {

// A gzip body decoded as its pieces arrive: one gzip member or several in a row. feed() throws
// std::runtime_error on data that is not gzip, std::length_error once the decoded bytes pass
// `maxDecodedBytes`, each only after every decoded byte before the fault (up to the cap) was
// handed out; finish() throws std::runtime_error when the data ended before a member's trailer.
class GzipDecoder {
 public:
  // Takes decoded bytes; false once it has read all it wants: the decoder then stops.
  using Output = std::function<bool(std::string_view decoded)>;
  explicit GzipDecoder(std::size_t maxDecodedBytes);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `data`, handing each decoded piece to `output`; false when `output` stopped it,
  // nothing further decoded then (the decoder is not fed again).
  bool feed(std::string_view data, const Output& output);
  void finish() const;

 private:
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};

// `data` as one gzip member or several in a row, decoded. Throws std::runtime_error on data that
// is not gzip, that ends before a member's trailer or has bytes after the last one, and
// std::length_error when it decodes to more than `maxDecodedBytes`.
std::string decodeGzip(std::string_view data, std::size_t maxDecodedBytes);

}  // namespace tovu::web
