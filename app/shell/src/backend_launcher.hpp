// Finds the local usage server's interpreter and script, and starts it as a child
// process with its output in its log (server_log.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qs {

struct ChildHandle {
  std::uint32_t pid;
};

struct BackendPaths {
  std::string interpreter;
  std::string script;
};

// The override from `variable` when set, else the installed candidate when it exists,
// else the development candidate.
std::string resolve_backend_path(const char* variable, const std::string& installed, const std::string& development);

// --- The pieces of the hook, over plain values ----------------------------------------

// The folders the launcher reads from the environment; nothing for a variable that is
// unset or not valid UTF-8.
struct LauncherEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_state_home;
};

LauncherEnvironment read_launcher_environment();

// Where an installed server lives: ${XDG_DATA_HOME:-$HOME/.local/share}/Gaugewell on
// Linux, $HOME/Library/Application Support/Gaugewell on macOS.
std::string support_directory(const std::optional<std::string>& home, const std::optional<std::string>& xdg_data_home);

// The file system reports metadata for `path`, following symbolic links.
bool path_exists(const std::string& path);

// resolve_backend_path with the override's value already read.
std::string choose_backend_path(const std::optional<std::string>& override_value, const std::string& installed,
                                const std::string& development);

// A package's server, beside the executable that `executable` names:
// <its directory>/../lib/quotasphere/server.py, run by the system's python3.
BackendPaths packaged_backend(const std::string& executable);

// The server in the source tree of a development build, relative to the shell's project directory.
BackendPaths development_backend(const std::string& project_dir);

// The running program's own file, resolved; nothing where the system does not say.
std::optional<std::string> executable_path();

// The servers this build carries: the package's beside the executable, then, in a
// development build, the source tree's.
std::vector<BackendPaths> bundled_backends();

// Interpreter and script for the environment, each through resolve_backend_path: its
// override (GAUGEWELL_PYTHON, GAUGEWELL_SERVER), else the user's installed one when it
// exists, else the first of `bundled` whose script exists (or, when none does, the last of
// them, named untested).
BackendPaths backend_paths(const LauncherEnvironment& environment, const std::vector<BackendPaths>& bundled);

// Starts the server with its output appended to `log_path` (the null device when
// empty or unusable) and `environment` (NAME=value entries; empty: the application's
// own), or says why not, in one line on the standard streams. The server is killed
// when the application ends, however it ends.
std::optional<ChildHandle> start_backend(const BackendPaths& paths, const std::string& log_path = {},
                                         const std::vector<std::string>& environment = {});

}  // namespace qs
