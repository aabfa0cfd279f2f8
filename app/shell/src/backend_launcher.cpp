/*
 * Works out which interpreter and script make up the local server and starts them as a child
 * process. backend_paths weighs an override from the environment, the installed server and the
 * candidates of bundled_backends, and start_backend takes the resulting pair. Paths are tested by
 * path_exists alone, so a file that is there but cannot run shows up only when the child is
 * started. Nothing is cached: each call looks at the file system again.
 */
#include "backend_launcher.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "child_process.hpp"
#include "folders.hpp"
#include "server_log.hpp"
#include "unicode_text.hpp"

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
  // An override is taken without a test, so a wrong one is not replaced by another candidate;
  // start_backend reports it as not found.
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
  // Normalising works on the text alone: a program in /usr/bin gives a script path under /usr/lib,
  // with no ".." left in it.
  return {"/usr/bin/python3", script.lexically_normal().string()};
}

BackendPaths development_backend(const std::string& project_dir) {
  return {project_dir + "/../../server/venv/bin/python", project_dir + "/../../server/server.py"};
}

std::vector<BackendPaths> bundled_backends() {
  std::vector<BackendPaths> bundled;
  // The order matters to backend_paths, which takes the first entry whose script exists and
  // otherwise the last one.
  if (auto executable = executable_path()) bundled.push_back(packaged_backend(*executable));
#ifdef QS_PROJECT_DIR
  // Only development builds know their source tree; a package carries no path of the build machine.
  bundled.push_back(development_backend(QS_PROJECT_DIR));
#endif
  return bundled;
}

std::optional<std::string> executable_path() {
  std::error_code error;
  // The link names the file this process runs from. The overload with an error code does not
  // throw, so a failed read becomes an empty result.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

BackendPaths backend_paths(const LauncherEnvironment& environment, const std::vector<BackendPaths>& bundled) {
  const std::string support = support_directory(environment.home, environment.xdg_data_home);
  const BackendPaths installed{support + "/venv/bin/python", support + "/server.py"};
  auto fallback = std::ranges::find_if(bundled, [](const BackendPaths& paths) { return path_exists(paths.script); });
  // An empty list falls back to the installed pair, which also keeps back() from being called on
  // an empty vector.
  const BackendPaths& bundled_choice =
      fallback != bundled.end() ? *fallback : bundled.empty() ? installed : bundled.back();
  // The two halves are chosen separately: if the installed script exists but its interpreter does
  // not, the installed script is paired with the bundled interpreter.
  return {
      resolve_backend_path("GAUGEWELL_PYTHON", installed.interpreter, bundled_choice.interpreter),
      resolve_backend_path("GAUGEWELL_SERVER", installed.script, bundled_choice.script),
  };
}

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
  // A negative result means there is no log to write to; the server then starts all the same, with
  // its output discarded.
  const int output = open_server_log(log_path);
  // The kernel ends the server with the thread that started it: the UI thread, which lives as
  // long as the process.
  const auto started = start_child({.argv = {paths.interpreter, paths.script},
                                    .environment = environment,
                                    .in = kInheritedStream,
                                    .out = output >= 0 ? output : kNullDevice,
                                    .err = output >= 0 ? output : kNullDevice,
                                    .ends_with_parent = true});
  // This process has no more use for the log once the child is started, and would otherwise keep a
  // descriptor open for each start.
  if (output >= 0) ::close(output);
  if (!started.ok) {
    std::fprintf(stderr, "Failed to start Gaugewell backend: %s\n", started.error.c_str());
    std::fflush(stderr);
    return std::nullopt;
  }
  std::fprintf(stdout, "Started Gaugewell backend (pid %d)\n", started.value);
  std::fflush(stdout);
  return ChildHandle{static_cast<std::uint32_t>(started.value)};
}

}  // namespace qs
