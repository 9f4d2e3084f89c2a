#pragma once
// BLAKE2b-512 of a download, computed on a worker thread while the UI thread receives and writes
// the bytes: hashing is the slowest step of an update, and on its own thread it overlaps the
// transfer instead of adding to it. The worker touches nothing but its own queue and hash.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "update/Limits.h"
#include "update/Signature.h"

namespace tovu::update {

class DigestWorker {
 public:
  // At most this many pieces wait for the worker (update/Limits.h says why).
  static constexpr std::size_t kQueuedPieces = kDigestQueuedPieces;

  DigestWorker();
  // Stops the worker without hashing what is still queued (a cancelled or failed download).
  ~DigestWorker();
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  // Queues a copy of the bytes.
  void update(std::span<const char> bytes);
  // Waits until every queued byte is hashed and returns the digest of all of them.
  Blake2b512Digest digest();

 private:
  void run();

  Blake2b512 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;  // hashed pieces' buffers, reused
  bool busy_ = false;                     // the worker is hashing a piece taken off the queue
  bool stopping_ = false;
  std::thread worker_;  // last, so it starts once the rest is built
};

}  // namespace tovu::update
