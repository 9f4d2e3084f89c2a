// The launcher's way of splitting a command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace tovu::platform {
namespace {

struct SplitRow {
  std::string text;
  std::vector<std::string> arguments;
};

TEST(CommandLine, SplitsAtBlanksAndControlCharactersAndGroupsInQuotes) {
  const SplitRow rows[] = {
      {"", {}},
      {"   \t ", {}},
      {"a", {"a"}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb\r\nc\x01"
       "d",
       {"a", "b", "c", "d"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"a \"\" b", {"a", "b"}},  // quotes alone make no argument
      {"\"\"\"\"a", {"a"}},
      {"a \"b  c", {"a", "b  c"}},  // an unclosed quote runs to the end
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"\xE5\x8F\x82\xE6\x95\xB0 \"\xE4\xB8\x80\xE3\x80\x80\xE4\xBA\x8C\"",  // 参数 "一　二"
       {"\xE5\x8F\x82\xE6\x95\xB0", "\xE4\xB8\x80\xE3\x80\x80\xE4\xBA\x8C"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(splitCommandLine(row.text), row.arguments)
        << "text: " << testing::PrintToString(row.text);
  }
}

}  // namespace
}  // namespace tovu::platform
