// The program's two processes live in modules of their own, loaded only when they run: GTK's
// libraries take tens of milliseconds to load and relocate, which the commands that print
// figures (run by status bars and Claude Code many times a minute) must not pay. The resident
// (tray, notices, the usage server's supervision) loads no WebKit; the window host it starts
// loads the window module, WebKit included.
#pragma once

#include <string>
#include <vector>

namespace qs {

inline constexpr const char* kResidentModuleFile = "quotasphere-resident.so";
inline constexpr const char* kResidentModuleEntry = "quotasphere_resident_run";
inline constexpr const char* kWindowModuleFile = "quotasphere-window.so";
inline constexpr const char* kWindowModuleEntry = "quotasphere_window_run";

// Where the module `file` may be, for the executable at `executable`: beside it (a build tree),
// then <its directory>/../lib/quotasphere (the package, beside the usage server).
std::vector<std::string> module_candidates(const std::string& executable, const char* file);

// Loads the first candidate of `file` that exists and returns its `entry`; null (said on
// standard error) when it could not.
void* load_module_entry(const char* file, const char* entry);

}  // namespace qs
