#include "tools/check/Report.h"

namespace tovu::check {
namespace {

const char* markText(Mark mark) {
  switch (mark) {
    case Mark::Ok:
      return "ok";
    case Mark::Warn:
      return "warn";
    case Mark::Fail:
      return "FAIL";
  }
  return "?";
}

}  // namespace

void Report::add(Mark mark, std::string_view subject, std::string_view text) {
  const std::string line = std::string(subject) + ": " + std::string(text);
  if (mark == Mark::Fail && firstFailure_.empty()) firstFailure_ = line;
  std::fprintf(out_, "%-4s  %s\n", markText(mark), line.c_str());
  std::fflush(out_);  // a slow check shows what came before it
}

void Report::verdict(std::string_view text) {
  std::fprintf(out_, "verdict: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

}  // namespace tovu::check
