#pragma once
// A row of a layer's table of limits, so that a tool can print every limit the launcher keeps
// with its reason from one list instead of copying numbers. Each layer's Limits.h holds its own
// constants and their rows; a layer's table of everything below it joins the tables it may use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovu::platform {

struct Limit {
  std::string_view name;    // the constant, with its namespace
  std::int64_t value;       // in `unit`
  std::string_view unit;    // "ms", "s", "bytes", "count"
  std::string_view reason;  // why the limit exists
};

template <std::size_t A, std::size_t B>
constexpr std::array<Limit, A + B> joinLimits(const std::array<Limit, A>& first,
                                              const std::array<Limit, B>& second) {
  std::array<Limit, A + B> all{};
  for (std::size_t i = 0; i < A; ++i) all[i] = first[i];
  for (std::size_t i = 0; i < B; ++i) all[A + i] = second[i];
  return all;
}

}  // namespace tovu::platform
