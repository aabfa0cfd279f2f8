// Child processes, started and ended one way for every child the program runs (the usage
// server it keeps, the one `status` runs once).
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "result.hpp"

namespace qs {

// A standard stream of the child: one of our descriptors, or one of these.
inline constexpr int kNullDevice = -1;
inline constexpr int kInheritedStream = -2;
inline constexpr int kPassedDescriptor = 3;

struct ChildSpec {
  // The program's path first (taken as it is, never looked up on PATH), then its arguments.
  std::vector<std::string> argv;
  // NAME=value entries; empty: the program's own environment.
  std::vector<std::string> environment = {};
  int in = kNullDevice, out = kNullDevice, err = kNullDevice;
  // One more descriptor of ours, handed to the child as its kPassedDescriptor; none when negative.
  int passed = -1;
  // The kernel kills the child when the thread that started it ends, however the program ends.
  bool ends_with_parent = false;
};

// Starts the child with no signal blocked and SIGPIPE, SIGINT and SIGTERM at their defaults;
// its pid, or the system's words for why it could not run (a failed exec included).
Result<int> start_child(const ChildSpec& spec);

// Waits for the child to end and reaps it; its wait status.
int wait_child(int pid);

// Ending a child the way it can clean up: SIGTERM first, SIGKILL only once a grace period has
// passed without its end. The wait runs on a thread of its own, so the UI thread never blocks on
// the child; the child is not reaped here (its watch on the UI thread does that).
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
