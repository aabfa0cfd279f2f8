#include "child_stop.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qs {

namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int pidfd, int signal) { return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

// True once the process behind `pidfd` has ended, within `grace`.
bool ends_within(int pidfd, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ChildStop ChildStop::begin(int pid, std::chrono::milliseconds grace) {
  ChildStop stop;
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) return stop;  // gone already (or reaped): nothing to signal
  if (!pidfd_signal(pidfd, SIGTERM)) {
    ::close(pidfd);
    return stop;
  }
  stop.waiter_ = std::thread([pidfd, grace] {
    // A kill is delivered a moment later: its end is waited for too, but not for long.
    if (!ends_within(pidfd, grace) && pidfd_signal(pidfd, SIGKILL)) ends_within(pidfd, std::chrono::seconds(1));
    ::close(pidfd);
  });
  return stop;
}

}  // namespace qs
