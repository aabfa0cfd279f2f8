// The usage server as the application holds it: started at start-up, started again
// after a growing pause whenever it ends, until the application begins to exit.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend_launcher.hpp"
#include "child_process.hpp"
#include "folders.hpp"
#include "platform/shell.hpp"
#include "restart_backoff.hpp"

namespace qs {

// A lock over the child, if one is running, and what the supervision needs to start it
// again (used on the UI thread only).
struct BackendProcess {
  std::mutex lock;
  std::optional<ChildHandle> child;
  BackendPaths paths;
  std::string log_path;
  std::vector<std::string> environment;  // the server's, with the stream key; empty: the application's
  RestartBackoff backoff;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  bool exiting = false;  // set by the exit handling: nothing is started after it
  ChildStop stop;        // the server's end, from the exit handling on
};

// How long the server has, after SIGTERM, to write what it holds and remove its pid file.
inline constexpr std::chrono::seconds kServerStopGrace{2};

// The startup hook: chooses interpreter and script, starts the server (with `stream_key`
// in its environment, when there is one, and `folders`), registers BackendProcess and supervises it.
void spawn_backend(App& app, const std::string& stream_key = {},
                   const Folders& folders = resolve_folders(read_folder_environment()));

// Watches the running child of `backend` and starts it again whenever it ends.
void supervise_backend(App& app, BackendProcess& backend);

}  // namespace qs
