#pragma once
// A timer of the UI thread: its handler runs from within event-loop waits, never concurrently.

#include <chrono>
#include <functional>
#include <memory>

namespace tovu::platform {

class Timer {
 public:
  Timer(std::chrono::milliseconds interval, std::function<void()> onTimer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Enabling starts a fresh period; disabling and re-enabling restarts it. The handler may
  // disable the timer, and may destroy it only after disabling it.
  void setEnabled(bool enabled);
  bool enabled() const;
  std::chrono::milliseconds interval() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovu::platform
