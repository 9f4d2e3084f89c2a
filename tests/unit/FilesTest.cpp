// Files through the platform layer, on real files in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/SystemError.h"
#include "tests/support/TempFolder.h"

namespace tovu::platform {
namespace {

namespace fs = std::filesystem;

// Returns with the file flushed and closed, so that a test can claim, rename or delete it by name
// without meeting a handle of its own.
void writeFile(const Path& path, std::string_view content) {
  OutputFile file = OutputFile::create(path);
  file.write(content);
  file.flushToDisk();
  file.close();
}

// Appends only as many bytes as the read returned and stops when it returns 0; "program", 7 bytes,
// needs at least three reads that bring data.
std::string readFile(const Path& path) {
  InputFile file = InputFile::open(path);
  std::string content;
  char buffer[3];  // small, so that several reads are needed
  while (const std::size_t count = file.read(buffer)) content.append(buffer, count);
  return content;
}

TEST(Files, WritesAndReadsBackAndCreateTruncates) {
  test::TempFolder folder;
  const Path file = folder.path("\xE4\xB8\xAD\xE6\x96\x87.tmp");  // 中文.tmp
  // The longer text goes first on purpose: if create did not truncate, the second write would
  // leave "shortr content".
  writeFile(file, "longer content");
  writeFile(file, "short");
  EXPECT_EQ(readFile(file), "short");
}

TEST(Files, ACreateThatFailsCarriesTheSystemsReason) {
  test::TempFolder folder;
  // The parent folder is missing, so the create has to fail whatever rights the process has.
  const Path file = folder.path("no such folder/downtemp.tmp");
  try {
    OutputFile::create(file);
    FAIL() << "created a file in a folder that does not exist";
  } catch (const SystemError& error) {
    EXPECT_FALSE(error.reason().empty());
    // The message has to name the file and repeat the system's reason, so that what() alone tells
    // a user what failed.
    EXPECT_NE(std::string(error.what()).find("downtemp.tmp"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(error.reason()), std::string::npos) << error.what();
  }
}

TEST(Files, TheRunningProgramCannotBeOpenedExclusivelyAnOrdinaryFileCan) {
  // The test's own executable serves as the file in use.
  EXPECT_FALSE(canOpenExclusively(programFilePath()));
  test::TempFolder folder;
  const Path file = folder.path("idle.exe");
  writeFile(file, "program");
  EXPECT_TRUE(canOpenExclusively(file));
  // The probe may open the file but must not change it.
  EXPECT_EQ(readFile(file), "program");
  // An absent file also gives false, so false alone does not prove that a program is running.
  EXPECT_FALSE(canOpenExclusively(folder.path("absent.exe")));
#ifndef _WIN32
  // Natively a permission that refuses the write open is no sign of use.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_TRUE(canOpenExclusively(file));
#endif
}

TEST(Files, ReplaceTakesThePlaceOfTheOldFileAndDeleteSaysWhetherItRemoved) {
  test::TempFolder folder;
  const Path target = folder.path("tovu.exe");
  const Path download = folder.path("downtemp.tmp");
  writeFile(target, "old");
  writeFile(download, "new");
  replaceFile(download, target);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(fileExists(download));
  // The first replace moved the download away, so a second one has no source and throws.
  EXPECT_THROW(replaceFile(download, target), SystemError);

  EXPECT_TRUE(deleteFile(target));
  // The second call finds nothing to remove, and it reports that by its result, not by an
  // exception.
  EXPECT_FALSE(deleteFile(target));
  EXPECT_FALSE(fileExists(target));
  EXPECT_FALSE(fileExists(folder.path("")));  // a folder is not a file
}

TEST(Files, AnOpenDownloadIsRenamedOverTheTargetOrDiscarded) {
  test::TempFolder folder;
  const Path target = folder.path("tovu.exe");
  const Path download = folder.path("downtemp.tmp");
  writeFile(target, "old");

  // The order is claim, write, flush, rename: flushing first means the target's name is not given
  // to content that has yet to reach the disk.
  OutputFile file = OutputFile::claim(download);
  file.write(std::string_view("new"));
  file.flushToDisk();
  // Held unshared until it is in place (Windows): nobody else can open it for writing.
  if (kPathSeparator != '/') {
    EXPECT_FALSE(canOpenExclusively(download));
  }
  file.renameOver(target, target);
  // renameOver closes the file itself; the caller makes no separate close.
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(fileExists(download));

  OutputFile unwanted = OutputFile::claim(download);
  unwanted.write(std::string_view("unproven"));
  // Discarding closes the file and removes its name, while the target keeps the content from the
  // earlier rename.
  unwanted.discard();
  EXPECT_FALSE(unwanted.isOpen());
  EXPECT_FALSE(fileExists(download));
  EXPECT_EQ(readFile(target), "new");
}

// A claimed name is this process's alone until it is renamed or discarded; a leftover file of
// an earlier run is taken and emptied.
TEST(Files, AClaimedNameIsHeldAgainstASecondClaim) {
  test::TempFolder folder;
  const Path download = folder.path("downtemp.tmp");
  writeFile(download, "left by a crash");
  // Must stay open across the next line, since it is the open claim that makes the second one
  // throw NameHeld.
  OutputFile first = OutputFile::claim(download);
  EXPECT_THROW(OutputFile::claim(download), NameHeld);
  first.write(std::string_view("mine"));
  // Closing gives up the hold but leaves the file and its content, unlike discard.
  first.close();
  EXPECT_EQ(readFile(download), "mine");  // emptied when claimed
  // Closed, the name is free again.
  OutputFile second = OutputFile::claim(download);
  second.discard();
  EXPECT_FALSE(fileExists(download));
}

// Whatever else is at the name is never removed, moved or written through.
TEST(Files, AClaimLeavesWhatIsNotAFileOfItsOwn) {
  if (kPathSeparator != '/') GTEST_SKIP() << "links, FIFOs and devices: POSIX names";
  test::TempFolder folder;
  const Path elsewhere = folder.path("elsewhere.exe");
  const Path download = folder.path("downtemp.tmp");
  // Checks that a claim throws and that the entry is still there. symlink_status looks at the link
  // itself, so a dangling link counts as present, where fs::exists would follow it and say no.
  const auto claimRefused = [&download] {
    EXPECT_THROW(OutputFile::claim(download), NotAFile);
    EXPECT_TRUE(fs::symlink_status(fs::path(download)).type() != fs::file_type::not_found);
  };
  // A create that followed this link would make elsewhere.exe, so the check below that it is still
  // absent matters as much as the exception.
  fs::create_symlink(fs::path(elsewhere), fs::path(download));  // dangling
  claimRefused();
  EXPECT_FALSE(fs::exists(fs::path(elsewhere)));
  writeFile(elsewhere, "someone's file");
  claimRefused();  // a link to a file
  EXPECT_EQ(readFile(elsewhere), "someone's file");
  fs::remove(fs::path(download));
  // A hard link looks like a regular file, yet both names share one content: emptying the download
  // would empty elsewhere.exe too.
  fs::create_hard_link(fs::path(elsewhere), fs::path(download));
  claimRefused();
  EXPECT_EQ(readFile(elsewhere), "someone's file");
  fs::remove(fs::path(download));
  fs::create_directory(fs::path(download));
  claimRefused();
  EXPECT_EQ(whatHolds(download), NameHolder::Other);
}

// The look before a claim finds what the claim would, and changes nothing: a free name (none
// made), a file held by a claim, a file with another link, a folder.
TEST(Files, TheLookBeforeAClaimFindsWhatTheClaimWould) {
  test::TempFolder folder;
  const Path download = folder.path("downtemp.tmp");
  EXPECT_EQ(lookBeforeClaim(download), ClaimLook::Free);
  EXPECT_EQ(whatHolds(download), NameHolder::Nothing);
  writeFile(download, "left by a crash");
  EXPECT_EQ(lookBeforeClaim(download), ClaimLook::Free);
  EXPECT_EQ(readFile(download), "left by a crash");
  {
    OutputFile held = OutputFile::claim(download);
    EXPECT_EQ(lookBeforeClaim(download), ClaimLook::Held);
    held.discard();
  }
  writeFile(download, "left by a crash");
  EXPECT_EQ(lookBeforeClaim(download), ClaimLook::Free);
  OutputFile::claim(download).discard();  // the look let its lock go
  const Path elsewhere = folder.path("elsewhere.exe");
  writeFile(elsewhere, "someone's file");
  fs::create_hard_link(fs::path(elsewhere), fs::path(download));
  EXPECT_EQ(lookBeforeClaim(download), ClaimLook::NotAFile);
  EXPECT_THROW(OutputFile::claim(download), NotAFile);
  EXPECT_EQ(readFile(elsewhere), "someone's file");
  fs::remove(fs::path(download));
  fs::create_directory(fs::path(download));
  EXPECT_EQ(lookBeforeClaim(download), ClaimLook::NotAFile);
}

// A folder at the target's name is never exchanged into the download's.
TEST(Files, NothingIsRenamedOverAFolder) {
  test::TempFolder folder;
  const Path target = folder.path("tovu.exe");
  const Path download = folder.path("downtemp.tmp");
  fs::create_directory(fs::path(target));
  writeFile(Path(fs::path(target) / "inside.txt"), "kept");
  OutputFile file = OutputFile::claim(download);
  file.write(std::string_view("new"));
  // The refused rename leaves the claim with the caller, and the discard below still has to remove
  // the download.
  EXPECT_THROW(file.renameOver(target, std::nullopt), NotAFile);
  EXPECT_EQ(whatHolds(target), NameHolder::Other);
  EXPECT_TRUE(fs::exists(fs::path(target) / "inside.txt"));
  file.discard();
  EXPECT_EQ(whatHolds(download), NameHolder::Nothing);
}

TEST(Files, TheNewProgramGetsTheOldOnesPermissionsOrBecomesExecutable) {
  if (kPathSeparator != '/') GTEST_SKIP() << "Windows files have no permission bits to carry";
  test::TempFolder folder;
  const Path oldFile = folder.path("old.exe");
  const Path newFile = folder.path("new.exe");
  writeFile(oldFile, "old");
  writeFile(newFile, "new");
  // The two files start with different bits, 0750 and 0600, so equal permissions afterwards prove
  // that they were carried over.
  fs::permissions(oldFile, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(newFile, fs::perms::owner_read | fs::perms::owner_write);

  carryOverPermissions(newFile, oldFile);
  EXPECT_EQ(fs::status(newFile).permissions(), fs::status(oldFile).permissions());

  // Back to 0600, so that the execute bit must come from the call without an old file: 0600 plus
  // the owner's execute bit is 0700, owner_all.
  fs::permissions(newFile, fs::perms::owner_read | fs::perms::owner_write);
  carryOverPermissions(newFile, std::nullopt);
  EXPECT_EQ(fs::status(newFile).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace tovu::platform
