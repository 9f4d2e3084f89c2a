#include "tools/check/Report.h"

#include <array>

#include "platform/NamedError.h"

namespace tovu::check {
// The mark's text at the head of its line.
constexpr auto nameTable(Mark) {
  return std::to_array<platform::Named<Mark>>({
      {Mark::Ok, "ok"},
      {Mark::Warn, "warn"},
      {Mark::Fail, "FAIL"},
  });
}

void Report::add(Mark mark, std::string_view subject, std::string_view text) {
  const std::string line = std::string(subject) + ": " + std::string(text);
  if (mark == Mark::Fail && firstFailure_.empty()) firstFailure_ = line;
  const std::string markText(platform::to_string(mark));
  std::fprintf(out_, "%-4s  %s\n", markText.c_str(), line.c_str());
  std::fflush(out_);  // a slow check shows what came before it
}

void Report::verdict(std::string_view text) {
  std::fprintf(out_, "verdict: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

}  // namespace tovu::check
