#pragma once
// Decoding of a gzip-labelled page body (RFC 1952), apart from the fetch so it can be tested and
// fuzzed on its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovu::web {

// `data` as one gzip member or several in a row, decoded. Throws std::runtime_error on data that
// is not gzip, that ends before a member's trailer or has bytes after the last one, and
// std::length_error when it decodes to more than `maxDecodedBytes`.
std::string decodeGzip(std::string_view data, std::size_t maxDecodedBytes);

}  // namespace tovu::web
