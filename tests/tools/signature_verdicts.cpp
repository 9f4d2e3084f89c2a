// Test program: the launcher's verdict on many signed files at once, for the differential test
// against minisign (tests/differential/minisign_judge.py).
//
//   signature_verdicts CASES_FILE
//
// CASES_FILE has one case a line: name, public key line, signature file, signed file, separated
// by tabs; file names are relative to the current folder. For each case one line is printed:
// "name<TAB>accepted" or "name<TAB>refused<TAB>reason". The judgement is made by the launcher's
// own checks: the key as the build embeds it, the signature file as downloaded, the file's
// digest, and the signed file's name as the expected one, in minisign's order
// (tests/support/VerifySignature.h).

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Path.h"
#include "platform/SystemError.h"
#include "tests/support/VerifySignature.h"
#include "update/Signature.h"

namespace {

using namespace tovu;

// Bytes of the cases file, and of a signature file, read; the launcher's own limit on a signature
// file is parseSignature's.
constexpr std::size_t kMaxReadBytes = 1 << 20;

struct Case {
  std::string name;
  std::string keyLine;
  std::string signatureFile;
  std::string signedFile;
};

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::vector<Case> readCases(const std::string& file) {
  std::istringstream in(platform::readSmallFile(platform::pathFromUtf8(file), kMaxReadBytes));
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() != 4) throw std::runtime_error("not four fields: " + line);
    cases.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return cases;
}

void judge(const Case& c) {
  const update::PublicKey key = update::parsePublicKey(c.keyLine);
  const std::string text =
      platform::readSmallFile(platform::pathFromUtf8(c.signatureFile), kMaxReadBytes);
  const update::MinisignSignature signature = update::parseSignature(text);
  const update::Blake2b512Digest digest = update::digestFile(platform::pathFromUtf8(c.signedFile));
  test::verifySignature(key, signature, digest, c.signedFile);
}

}  // namespace

int main(int argc, char** argv) {
  platform::initCommandLine(argc, argv);
  const std::string casesFile = platform::commandLineArgument(1);
  if (casesFile.empty()) {
    std::fprintf(stderr, "usage: signature_verdicts CASES_FILE\n");
    return 2;
  }
  try {
    for (const Case& c : readCases(casesFile)) {
      try {
        judge(c);
        std::printf("%s\taccepted\n", c.name.c_str());
      } catch (const update::SignatureFailure& failure) {
        std::printf("%s\trefused\t%s\n", c.name.c_str(), failure.what());
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "signature_verdicts: %s\n", error.what());
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
