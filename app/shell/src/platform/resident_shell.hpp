// The resident program's side of the seam: what the program needs of the desktop with no web
// view loaded (the one instance per session, the tray icon, notifications, child processes and
// timers on the event loop). Its App has no windows: they live in the window host it starts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace qs {

struct ResidentHooks {
  // Once, when the loop is ready and before the tray icon appears.
  std::function<void(App&)> setup;
  // A status area began or ceased to show the tray icon.
  std::function<void(App&, bool shown)> on_status_area;
};

// Implemented by the platform backend, with none of its web-view libraries. Of `options` it
// reads the identifier, the product name, the notification's button and the tray. Null with
// `error` set when building fails.
std::unique_ptr<Application> build_resident(ShellOptions options, ResidentHooks hooks, std::string& error);

}  // namespace qs
