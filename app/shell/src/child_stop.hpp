// Ending a child process the way it can clean up: SIGTERM first, SIGKILL only once a grace
// period has passed without its end. The wait runs on a thread of its own, so the UI thread
// never blocks on the child; the child is not reaped here (its watch on the UI thread does that).
#pragma once

#include <chrono>
#include <thread>

namespace qs {

class ChildStop {
 public:
  ChildStop() = default;
  ChildStop(ChildStop&&) = default;
  ChildStop& operator=(ChildStop&& other) noexcept {
    finish();
    waiter_ = std::move(other.waiter_);
    return *this;
  }
  ~ChildStop() { finish(); }

  // Sends SIGTERM to `pid` and, unless it ends within `grace`, SIGKILL. The process is held by
  // a pidfd from before the first signal, so neither signal can reach a pid used again after it
  // ended. A pid that is gone already is left alone.
  static ChildStop begin(int pid, std::chrono::milliseconds grace);

  // Returns once the child has ended, or been killed and ended (a moment past the grace period).
  void finish() {
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  std::thread waiter_;
};

}  // namespace qs
