// Windows whose web content ended (a crash of the web process, its memory limit, or it
// stopped answering) load their documents again, after a pause that grows while the
// content keeps ending.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/shell.hpp"
#include "restart_backoff.hpp"

namespace qs {

// Per window label: the pauses so far and when its content was last loaded.
struct ContentRestarts {
  struct Entry {
    RestartBackoff backoff;
    std::chrono::steady_clock::time_point loaded_at = std::chrono::steady_clock::now();
  };
  std::map<std::string, Entry, std::less<>> windows;
};

// Reloads the window after its next pause (its pauses so far in `restarts`) and prints one
// line saying so.
void recover_content(App& app, ContentRestarts& restarts, Window& window, const window_event::ContentEnded& ended);

}  // namespace qs
