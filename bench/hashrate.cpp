// Benchmark tool: the launcher's BLAKE2b-512 (update::Blake2b512, as the download's hash runs it)
// over bytes in memory, fed in the pieces a download hands it.
//   hashrate MIB  ->  "mib=<MIB> seconds=<wall> cpu_seconds=<cpu> mib_per_s=<MIB / cpu>"
// The clocks cover the hashing alone, so a start under Wine does not count; the rate is taken
// on the thread's CPU time, which a machine busy with other work does not stretch.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/CpuTime.h"
#include "update/Signature.h"

namespace {

// Bytes per update call: a receive buffer's worth, as the download feeds the hash.
constexpr std::size_t kPieceBytes = 64 * 1024;
// Bytes hashed before the clock starts (the first use picks the implementation, warms caches).
constexpr std::size_t kWarmUpBytes = 16 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  using namespace tovu;
  platform::initCommandLine(argc, argv);
  const long mib = std::atol(platform::commandLineArgument(1).c_str());
  if (mib <= 0) {
    std::fprintf(stderr, "usage: hashrate MIB\n");
    return 2;
  }
  std::vector<char> piece(kPieceBytes);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + 7);
  update::Blake2b512 hash;
  for (std::size_t done = 0; done < kWarmUpBytes; done += piece.size()) hash.update(piece);
  const std::size_t pieces = static_cast<std::size_t>(mib) * 1024 * 1024 / kPieceBytes;
  const auto begun = std::chrono::steady_clock::now();
  const double cpuBegun = platform::threadCpuSeconds();
  for (std::size_t i = 0; i < pieces; ++i) hash.update(piece);
  const update::Blake2b512Digest digest = hash.digest();
  const double cpu = platform::threadCpuSeconds() - cpuBegun;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // The first digest byte, so that the hashing cannot be left out.
  std::printf("mib=%ld seconds=%.4f cpu_seconds=%.4f mib_per_s=%.1f digest0=%02x\n", mib, seconds,
              cpu, mib / cpu, digest[0]);
  return 0;
}
