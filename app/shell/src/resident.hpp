// The resident program: what the application does for the whole session with no web view
// loaded, and the window host it starts whenever a window is wanted.
#pragma once

#include <memory>
#include <string>

#include "backend_supervisor.hpp"
#include "folders.hpp"
#include "window_host.hpp"

namespace qs {

// Everything the resident's hooks act on, handed to them explicitly: the usage server's
// supervision (its BackendProcess, kept in managed state as the launcher registers it), the
// folders and key it was started with, the notices shown from the stream and the window host.
// The tray icon and the notifications are the App's; the program decides what they show.
struct Program {
  Folders folders;
  std::string stream_key;
  std::string preferences_path;
  BackendProcess* backend = nullptr;  // null until the startup hook has run
  std::unique_ptr<WindowHost> host;
};

// Builds and runs the resident; the backend ends the process when its loop ends.
void run_resident();

}  // namespace qs
