/*
 * Hashes pieces in the order they were queued, on one worker thread. The mutex guards the queue,
 * the spare buffers and both flags; hashing runs outside it, so the caller can queue meanwhile.
 */
#include "update/DigestWorker.h"

#include <utility>

namespace tovu::update {

DigestWorker::DigestWorker() : worker_([this] { run(); }) {}

DigestWorker::~DigestWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // One condition variable serves every wait here, so each change wakes all waiters.
  changed_.notify_all();
  worker_.join();
}

void DigestWorker::update(std::span<const char> bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(mutex_);
  // A full queue blocks the caller, which bounds the memory held.
  changed_.wait(lock, [this] { return queued_.size() < kQueuedPieces; });
  std::vector<char> piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  piece.assign(bytes.begin(), bytes.end());
  queued_.push_back(std::move(piece));
  lock.unlock();
  changed_.notify_all();
}

Blake2b512Digest DigestWorker::digest() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last piece may be off it but still being hashed.
  changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
  return hash_.digest();
}

void DigestWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    std::vector<char> piece = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // a slot is free
    hash_.update(std::span<const char>(piece));
    lock.lock();
    busy_ = false;
    spare_.push_back(std::move(piece));
    changed_.notify_all();  // digest() may be waiting for the queue to drain
  }
}

}  // namespace tovu::update
