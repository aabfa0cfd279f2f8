#include "child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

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

// In the forked child: only async-signal-safe calls from here to the exec.
[[noreturn]] void become(const ChildSpec& spec, char* const* argv, char* const* envp, int null_device, pid_t parent,
                         int report) {
#ifdef __linux__
  if (spec.ends_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  }
#else
  (void)parent;
#endif
  const int streams[] = {spec.in, spec.out, spec.err};
  for (int target = 0; target < 3; ++target) {
    const int from = streams[target] == kNullDevice ? null_device : streams[target];
    if (from >= 0) ::dup2(from, target);
  }
  // dup2 onto itself would keep the close-on-exec flag.
  if (spec.passed == kPassedDescriptor) ::fcntl(kPassedDescriptor, F_SETFD, 0);
  else if (spec.passed >= 0) ::dup2(spec.passed, kPassedDescriptor);
  // The program may block or ignore signals for its own handling; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
  ::execve(argv[0], argv, envp);
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Result<int> start_child(const ChildSpec& spec) {
  if (spec.argv.empty()) return fail(std::strerror(EINVAL));
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> words = spec.argv, entries = spec.environment;
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    if (null_device >= 0) ::close(null_device);
    return fail(std::strerror(error));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  char* const* child_environment = spec.environment.empty() ? environ : envp.data();
  if (pid == 0) become(spec, argv.data(), child_environment, null_device, parent, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (null_device >= 0) ::close(null_device);
  int exec_error = 0;
  ssize_t got = -1;
  if (pid > 0) {
    do got = ::read(report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
  }
  ::close(report[0]);
  if (pid < 0) return fail(std::strerror(fork_error));
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    wait_child(pid);
    return fail(std::strerror(exec_error));
  }
  return static_cast<int>(pid);
}

int wait_child(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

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
