#include "backend_launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>

#include "folders.hpp"
#include "unicode_text.hpp"

extern char** environ;

namespace qs {

LauncherEnvironment read_launcher_environment() {
  return {environment_text("HOME"), environment_text("XDG_DATA_HOME"), environment_text("XDG_STATE_HOME")};
}

std::string support_directory(const std::optional<std::string>& home, const std::optional<std::string>& xdg_data_home) {
  return resolve_folders({.home = home, .xdg_data_home = xdg_data_home}).data;
}

bool path_exists(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

std::string choose_backend_path(const std::optional<std::string>& override_value, const std::string& installed,
                                const std::string& development) {
  if (override_value) return *override_value;
  if (path_exists(installed)) return installed;
  return development;
}

std::string resolve_backend_path(const char* variable, const std::string& installed, const std::string& development) {
  return choose_backend_path(environment_text(variable), installed, development);
}

BackendPaths packaged_backend(const std::string& executable) {
  // The package depends on python3, which provides this interpreter; a python3 found on the
  // user's PATH could be any virtual environment or shim.
  const auto script = std::filesystem::path(executable).parent_path() / "../lib/quotasphere/server.py";
  return {"/usr/bin/python3", script.lexically_normal().string()};
}

BackendPaths development_backend(const std::string& project_dir) {
  return {project_dir + "/../../server/venv/bin/python", project_dir + "/../../server/server.py"};
}

std::vector<BackendPaths> bundled_backends() {
  std::vector<BackendPaths> bundled;
  if (auto executable = executable_path()) bundled.push_back(packaged_backend(*executable));
#ifdef QS_PROJECT_DIR
  // Only development builds know their source tree; a package carries no path of the build machine.
  bundled.push_back(development_backend(QS_PROJECT_DIR));
#endif
  return bundled;
}

std::optional<std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

BackendPaths backend_paths(const LauncherEnvironment& environment, const std::vector<BackendPaths>& bundled) {
  const std::string support = support_directory(environment.home, environment.xdg_data_home);
  const BackendPaths installed{support + "/venv/bin/python", support + "/server.py"};
  auto fallback = std::ranges::find_if(bundled, [](const BackendPaths& paths) { return path_exists(paths.script); });
  const BackendPaths& bundled_choice =
      fallback != bundled.end() ? *fallback : bundled.empty() ? installed : bundled.back();
  return {
      resolve_backend_path("GAUGEWELL_PYTHON", installed.interpreter, bundled_choice.interpreter),
      resolve_backend_path("GAUGEWELL_SERVER", installed.script, bundled_choice.script),
  };
}

std::string server_log_path(const std::optional<std::string>& home, const std::optional<std::string>& xdg_state_home) {
  return resolve_folders({.home = home, .xdg_state_home = xdg_state_home}).state + "/server.log";
}

namespace {

// A regular file of the state directory, or -1: a link in its place is not followed (it could
// point at any file of the user) and a FIFO neither blocks the open nor is used.
int open_state_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void copy_all(int from, int to) {
  char buffer[64 * 1024];
  ::lseek(from, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote <= 0) return;
      put += wrote;
    }
  }
}

}  // namespace

bool prepare_state_directory(const std::string& path) {
  const std::filesystem::path directory(path);
  std::error_code error;
  std::filesystem::create_directories(directory.parent_path(), error);
  ::mkdir(directory.c_str(), 0700);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool ours = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
  if (ours && (status.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
  ::close(fd);
  return ours;
}

void keep_log_under(const std::string& path, std::uintmax_t cap) {
  const int log = open_state_file(path, O_RDWR);
  if (log < 0) return;
  struct stat status {};
  if (::fstat(log, &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > cap) {
    // Copied and emptied rather than renamed: a running server keeps appending to the
    // same file, from its new end.
    const int previous = open_state_file(path + ".1", O_WRONLY | O_CREAT | O_TRUNC);
    if (previous >= 0) {
      copy_all(log, previous);
      ::close(previous);
    }
    (void)!::ftruncate(log, 0);
  }
  ::close(log);
}

namespace {

// The server's standard output and error: its log, or the null device when the log
// cannot be opened.
int open_output(const std::string& log_path) {
  if (!log_path.empty() && prepare_state_directory(std::filesystem::path(log_path).parent_path().string())) {
    keep_log_under(log_path, kServerLogCap);
    const int fd = open_state_file(log_path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd >= 0) return fd;
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

}  // namespace

std::optional<ChildHandle> start_backend(const BackendPaths& paths, const std::string& log_path,
                                         const std::vector<std::string>& environment) {
  if (!path_exists(paths.interpreter) || !path_exists(paths.script)) {
    std::fprintf(stderr,
                 "Gaugewell backend not found (python=%s, server=%s); skipping auto-start \u2014 start the server "
                 "manually.\n",
                 paths.interpreter.c_str(), paths.script.c_str());
    std::fflush(stderr);
    return std::nullopt;
  }

  std::string program = paths.interpreter, script = paths.script;
  char* const argv[] = {program.data(), script.data(), nullptr};
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> entries = environment;
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* const* child_environment = environment.empty() ? environ : envp.data();
  const int output = open_output(log_path);
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    if (output >= 0) ::close(output);
    std::fprintf(stderr, "Failed to start Gaugewell backend: %s\n", std::strerror(error));
    std::fflush(stderr);
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
#ifdef __linux__
    // The kernel kills the server when the thread that started it ends, however the
    // application ends; it is started from the UI thread, which lives as long as the process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the application died before the line above
#endif
    if (output >= 0) {
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
    }
    // The shell may block signals for its own handling; the server starts with none blocked.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(program.c_str(), argv, child_environment);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (output >= 0) ::close(output);
  int exec_error = 0;
  ssize_t got = -1;
  if (pid > 0) {
    do got = ::read(report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
  }
  ::close(report[0]);
  if (pid < 0 || got == static_cast<ssize_t>(sizeof exec_error)) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "Failed to start Gaugewell backend: %s\n", std::strerror(pid < 0 ? fork_error : exec_error));
    std::fflush(stderr);
    return std::nullopt;
  }
  std::fprintf(stdout, "Started Gaugewell backend (pid %d)\n", static_cast<int>(pid));
  std::fflush(stdout);
  return ChildHandle{static_cast<std::uint32_t>(pid)};
}

}  // namespace qs
