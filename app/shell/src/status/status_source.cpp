/*
 * Runs the usage server one time as a child process and returns what it printed, or nothing after
 * a failed start, a missed deadline or a non-zero exit; it also resolves the paths for that run.
 */
#include "status/status_source.hpp"

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.hpp"

namespace qs::status {

std::optional<std::string> run_server_once(const BackendPaths& paths, Deadline deadline, const Waiter& waiter,
                                           std::string mode) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
  // Its complaints (a source that failed, no state directory) are not the bar's business.
  const auto started = start_child({.argv = {paths.interpreter, paths.script, std::move(mode)}, .out = output[1]});
  ::close(output[1]);
  if (!started.ok) {
    ::close(output[0]);
    return std::nullopt;
  }
  const int pid = started.value;
  ::fcntl(output[0], F_SETFL, O_NONBLOCK);
  std::optional<std::string> text = read_to_end(output[0], deadline, waiter, kMaxAnswerBytes);
  ::close(output[0]);
  // The kill comes before the wait, so that a child whose output was given up on cannot hold up
  // wait_child. Both outcomes reach the wait, which gives the exit status.
  if (!text) ::kill(pid, SIGKILL);
  const int status = wait_child(pid);
  if (!text || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

BackendPaths status_backend_paths() {
  return backend_paths(read_launcher_environment(), bundled_backends());
}

}  // namespace qs::status
