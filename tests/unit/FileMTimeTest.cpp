// Last-write times of real files, read and set to the 100 ns unit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/Files.h"
#include "tests/support/TempFolder.h"
#include "update/FileMTimeU.h"

namespace tovu::update {
namespace {

using platform::FileTime;
using platform::Path;

// Closes the file before returning, so that a test stamps it with no write of its own still
// pending.
void writeFile(const Path& path, std::string_view content) {
  platform::OutputFile file = platform::OutputFile::create(path);
  file.write(content);
  file.close();
}

FileTime mtimeOf(const Path& path) {
  FileTime time = FileTime::fromValue(1);  // proves the call writes its result
  GetFileMTime(path, time);
  return time;
}

// 100 ns ticks since 1601 of a Unix time given in seconds and ticks.
constexpr FileTime fileTime(std::int64_t unixSeconds, std::uint64_t ticks) {
  // A negative second count wraps in the unsigned cast, and the sum wraps back: -1 s with
  // 9'999'999 ticks comes to the epoch constant minus 10'000'000 plus 9'999'999, one tick before
  // 1970.
  return FileTime::fromValue(
      platform::kUnixEpochInFileTime +
      static_cast<std::uint64_t>(unixSeconds) * platform::kFileTimeTicksPerSecond + ticks);
}

TEST(FileMTime, ASetTimeReadsBackExactlyToTheHundredNanoseconds) {
  test::TempFolder folder;
  const Path file = folder.path("stamped.exe");
  writeFile(file, "program");
  // The odd last ticks would expose rounding to a coarser unit. The rows also cover a time before
  // 1970 and one past the range of a signed 32-bit count of seconds.
  const FileTime times[] = {
      fileTime(1'577'934'245, 1'234'567),  // 2020-01-02 03:04:05.1234567
      fileTime(-1, 9'999'999),             // 1969-12-31 23:59:59.9999999
      fileTime(4'102'444'800, 1),          // 2100-01-01 00:00:00.0000001
  };
  for (const FileTime time : times) {
    ASSERT_TRUE(SetFileMTime(file, time)) << "time: " << time.value();
    EXPECT_EQ(mtimeOf(file).value(), time.value());
  }
  // Stamping must leave the content alone: "program" is 7 bytes.
  EXPECT_EQ(std::filesystem::file_size(file), 7u);
}

TEST(FileMTime, AFileOpenForReadingElsewhereStillYieldsItsTime) {
  test::TempFolder folder;
  const Path file = folder.path("open.exe");
  writeFile(file, "program");
  const FileTime time = fileTime(1'600'000'000, 5);
  ASSERT_TRUE(SetFileMTime(file, time));

  // Not used again, but it must live to the end of the test: it keeps the file open while the time
  // is read.
  const platform::InputFile reader = platform::InputFile::open(file);
  EXPECT_EQ(mtimeOf(file).value(), time.value());
}

TEST(FileMTime, AReadOnlyFileCannotBeStampedAndKeepsItsTime) {
  test::TempFolder folder;
  const Path file = folder.path("readonly.exe");
  writeFile(file, "program");
  const FileTime before = fileTime(1'600'000'000, 42);
  ASSERT_TRUE(SetFileMTime(file, before));
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Permission bits do not bind every process, so the open itself is tried. The mode in|out
  // neither creates nor truncates the file.
  if (std::fstream(std::filesystem::path(file), std::ios::in | std::ios::out).is_open()) {
    GTEST_SKIP() << "this process may open read-only files for writing (root, or Wine run by root)";
  }

  EXPECT_FALSE(SetFileMTime(file, fileTime(1'700'000'000, 0)));
  EXPECT_EQ(mtimeOf(file).value(), before.value());
}

TEST(FileMTime, AMissingFileReadsZeroAndIsNotCreated) {
  test::TempFolder folder;
  const Path file = folder.path("missing.exe");
  // mtimeOf starts from 1, so a zero here was written by GetFileMTime and not left over.
  EXPECT_EQ(mtimeOf(file), FileTime{});
  EXPECT_FALSE(SetFileMTime(file, fileTime(1'600'000'000, 0)));
  EXPECT_FALSE(platform::fileExists(file));
}

}  // namespace
}  // namespace tovu::update
