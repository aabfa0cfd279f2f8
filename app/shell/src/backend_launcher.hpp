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

}  // namespace qs
