#include "backend_supervisor.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/wait.h>

#include "server_log.hpp"
#include "stream_key.hpp"

extern char** environ;

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

// How a child ended, in the words of one line.
std::string ending(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "was killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

constexpr std::chrono::minutes kLogCheck{5};

void restart(App& app, BackendProcess& backend);
void watch(App& app, BackendProcess& backend);

// A server that writes a lot in one long run is trimmed while it runs.
void check_log(App& app, BackendProcess& backend) {
  if (backend.exiting) return;
  keep_log_under(backend.log_path, kServerLogCap);
  app.after(kLogCheck, [&app, &backend] { check_log(app, backend); });
}

void schedule_restart(App& app, BackendProcess& backend, std::chrono::seconds pause) {
  app.after(pause, [&app, &backend] { restart(app, backend); });
}

void on_exit(App& app, BackendProcess& backend, int pid, int wait_status) {
  {
    std::lock_guard guard(backend.lock);
    if (backend.child && static_cast<int>(backend.child->pid) == pid) backend.child.reset();
    if (backend.exiting) return;
  }
  const auto pause = backend.backoff.next_pause(Clock::now() - backend.started_at);
  std::fprintf(stderr, "Gaugewell backend (pid %d) %s; restarting in %lld s\n", pid, ending(wait_status).c_str(),
               static_cast<long long>(pause.count()));
  std::fflush(stderr);
  schedule_restart(app, backend, pause);
}

void restart(App& app, BackendProcess& backend) {
  std::unique_lock guard(backend.lock);
  if (backend.exiting || backend.child) return;
  backend.started_at = Clock::now();
  backend.child = start_backend(backend.paths, backend.log_path, backend.environment);
  const bool started = backend.child.has_value();
  guard.unlock();
  if (started) return watch(app, backend);
  // The start line said why; the next try waits longer.
  schedule_restart(app, backend, backend.backoff.next_pause(Clock::duration::zero()));
}

void watch(App& app, BackendProcess& backend) {
  const int pid = static_cast<int>(backend.child->pid);
  app.watch_child(pid, [&app, &backend, pid](int wait_status) { on_exit(app, backend, pid, wait_status); });
}

}  // namespace

void supervise_backend(App& app, BackendProcess& backend) {
  watch(app, backend);
  app.after(kLogCheck, [&app, &backend] { check_log(app, backend); });
}

void spawn_backend(App& app, const std::string& stream_key, const Folders& folders) {
  auto backend = std::make_unique<BackendProcess>();
  backend->paths = backend_paths(read_launcher_environment(), bundled_backends());
  backend->log_path = folders.state + "/server.log";
  // Any key in our own environment (a parent's) is replaced: the server hears only this run's,
  // and the folders the shell resolved, so both sides read and write the same files.
  backend->environment = with_folders(environment_with(environ, kStreamKeyVariable, stream_key), folders);
  backend->child = start_backend(backend->paths, backend->log_path, backend->environment);
  BackendProcess* registered = backend.get();
  if (!app.state().manage(std::move(backend))) return;  // a value already registered is kept
  if (registered->child) supervise_backend(app, *registered);
}

}  // namespace qs
