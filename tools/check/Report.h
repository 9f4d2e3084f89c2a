#pragma once
// The checker's output: one line per check, marked ok, warn or FAIL, then one verdict line.

#include <cstdio>
#include <string>
#include <string_view>

namespace tovu::check {

enum class Mark { Ok, Warn, Fail };

class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void ok(std::string_view subject, std::string_view text) { add(Mark::Ok, subject, text); }
  void warn(std::string_view subject, std::string_view text) { add(Mark::Warn, subject, text); }
  void fail(std::string_view subject, std::string_view text) { add(Mark::Fail, subject, text); }
  void add(Mark mark, std::string_view subject, std::string_view text);
  void verdict(std::string_view text);

  bool failed() const { return !firstFailure_.empty(); }
  // "subject: text" of the first FAIL line, for the verdict's reason.
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  std::FILE* out_;
  std::string firstFailure_;
};

}  // namespace tovu::check
