// Starts the local usage server at start-up and holds its process for the exit handling.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace qs {

struct ChildHandle {
  std::uint32_t pid;
};

// The usage server as the shell holds it: a lock over the child, if one was started.
struct BackendProcess {
  std::mutex lock;
  std::optional<ChildHandle> child;
};

// The override from `variable` when set, else the installed candidate when it exists,
// else the development candidate.
std::string resolve_backend_path(const char* variable, const std::string& installed, const std::string& development);

// The startup hook: chooses interpreter and script, starts the server, registers BackendProcess.
void spawn_backend(App& app);

// --- The pieces of the hook, over plain values ----------------------------------------

// The environment values the launcher reads; nothing for a variable that is unset
// or not valid UTF-8.
struct LauncherEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> python;  // GAUGEWELL_PYTHON
  std::optional<std::string> server;  // GAUGEWELL_SERVER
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

struct BackendPaths {
  std::string interpreter;
  std::string script;
};

// Interpreter and script for the environment, with the development candidates under `project_dir`.
BackendPaths backend_paths(const LauncherEnvironment& environment, const std::string& project_dir);

// Starts the server, or says why not, in one line on the standard streams.
std::optional<ChildHandle> start_backend(const BackendPaths& paths);

}  // namespace qs
