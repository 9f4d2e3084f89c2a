#pragma once
// Reasons as values with names, one mechanism for every layer. An enum names its values in one
// table of value and name, returned by a constexpr `nameTable(Enum)` beside the enum (found by
// argument-dependent lookup); with `using platform::to_string;` in the enum's namespace,
// to_string(value) gives the name wherever it is called. NamedError<Enum> is the exception that
// carries a reason and a detail; its text is "Name: detail", the form every diagnostics line has.
// DetailError<Enum> carries the same, its text the detail alone.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovu::platform {

template <typename Enum>
struct Named {
  Enum value;
  std::string_view name;
};

// Every value of an enum with its name, in the enum's order from 0 (to_string checks it).
template <typename Enum, std::size_t N>
using NameTable = std::array<Named<Enum>, N>;

template <typename Enum, std::size_t N>
constexpr bool inEnumOrder(const NameTable<Enum, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  }
  return true;
}

template <typename Enum, std::size_t N>
constexpr std::string_view nameIn(const NameTable<Enum, N>& table, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? table[index].name : std::string_view("unknown");
}

template <typename Enum>
requires requires(Enum value) { nameTable(value); }
std::string_view to_string(Enum value) {
  static constexpr auto kTable = nameTable(Enum{});
  static_assert(inEnumOrder(kTable), "a name table lists its enum's values in order from 0");
  return nameIn(kTable, value);
}

// A diagnostics line's reason: its name, then the detail when there is one.
inline std::string reasonLine(std::string_view name, std::string_view detail) {
  std::string line(name);
  if (!detail.empty()) line.append(": ").append(detail);
  return line;
}

// What every named error is, for a caller that wants only its line.
class NamedErrorBase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exception that carries its reason as a value and a detail saying what was expected and
// what was found; its text is `text`.
template <typename Enum, typename Base>
class ErrorWithReason : public Base {
 public:
  Enum reason() const { return reason_; }
  const std::string& detail() const { return detail_; }

 protected:
  ErrorWithReason(Enum reason, const std::string& detail, const std::string& text)
      : Base(text), reason_(reason), detail_(detail) {}

 private:
  Enum reason_;
  std::string detail_;
};

// Reads "Name: detail", the form every diagnostics line has.
template <typename Enum>
class NamedError : public ErrorWithReason<Enum, NamedErrorBase> {
 public:
  NamedError(Enum reason, const std::string& detail)
      : ErrorWithReason<Enum, NamedErrorBase>(reason, detail,
                                              reasonLine(to_string(reason), detail)) {}
};

// Reads as the detail alone, for a layer whose caller words the failure in its own terms.
template <typename Enum>
class DetailError : public ErrorWithReason<Enum, std::runtime_error> {
 public:
  DetailError(Enum reason, const std::string& detail)
      : ErrorWithReason<Enum, std::runtime_error>(reason, detail, detail) {}
};

}  // namespace tovu::platform
