// The window program lives in a module of its own, loaded only when it runs: GTK and WebKit's
// libraries take tens of milliseconds to load and relocate, which the commands that print
// figures (run by status bars and Claude Code many times a minute) must not pay.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qs {

inline constexpr const char* kWindowModuleFile = "quotasphere-window.so";
inline constexpr const char* kWindowModuleEntry = "quotasphere_window_run";

// Where the module may be, for the executable at `executable`: beside it (a build tree), then
// <its directory>/../lib/quotasphere (the package, beside the usage server).
std::vector<std::string> window_module_candidates(const std::string& executable);

// Loads the first candidate that exists and runs the window program; returns only when it
// could not be loaded, with the exit status.
int run_window_module();

}  // namespace qs
