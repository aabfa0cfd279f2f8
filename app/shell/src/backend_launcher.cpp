#include "backend_launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include "unicode_text.hpp"

extern char** environ;

namespace qs {

namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Owns the attributes of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

LauncherEnvironment read_launcher_environment() {
  return {environment_text("HOME"), environment_text("XDG_DATA_HOME"), environment_text("GAUGEWELL_PYTHON"),
          environment_text("GAUGEWELL_SERVER")};
}

std::string support_directory(const std::optional<std::string>& home, const std::optional<std::string>& xdg_data_home) {
#ifdef __APPLE__
  (void)xdg_data_home;
  return home.value_or("") + "/Library/Application Support/Gaugewell";
#else
  // The base directory spec ignores a relative XDG_DATA_HOME.
  if (xdg_data_home && xdg_data_home->starts_with('/')) return *xdg_data_home + "/Gaugewell";
  return home.value_or("") + "/.local/share/Gaugewell";
#endif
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
      choose_backend_path(environment.python, installed.interpreter, bundled_choice.interpreter),
      choose_backend_path(environment.server, installed.script, bundled_choice.script),
  };
}

std::optional<ChildHandle> start_backend(const BackendPaths& paths) {
  if (!path_exists(paths.interpreter) || !path_exists(paths.script)) {
    std::fprintf(stderr,
                 "Gaugewell backend not found (python=%s, server=%s); skipping auto-start \u2014 start the server "
                 "manually.\n",
                 paths.interpreter.c_str(), paths.script.c_str());
    std::fflush(stderr);
    return std::nullopt;
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The shell may block signals for its own handling; the server starts with none blocked.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK);

  std::string program = paths.interpreter, script = paths.script;
  char* const argv[] = {program.data(), script.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn reports a failed exec as its result, so the error text is the exec's own.
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (error != 0) {
    std::fprintf(stderr, "Failed to start Gaugewell backend: %s\n", std::strerror(error));
    std::fflush(stderr);
    return std::nullopt;
  }
  std::fprintf(stdout, "Started Gaugewell backend (pid %d)\n", static_cast<int>(pid));
  std::fflush(stdout);
  return ChildHandle{static_cast<std::uint32_t>(pid)};
}

void spawn_backend(App& app) {
  auto backend = std::make_unique<BackendProcess>();
  std::vector<BackendPaths> bundled;
  if (auto executable = executable_path()) bundled.push_back(packaged_backend(*executable));
#ifdef QS_PROJECT_DIR
  // Only development builds know their source tree; a package carries no path of the build machine.
  bundled.push_back(development_backend(QS_PROJECT_DIR));
#endif
  backend->child = start_backend(backend_paths(read_launcher_environment(), bundled));
  app.state().manage(std::move(backend));  // a value already registered is kept
}

}  // namespace qs
