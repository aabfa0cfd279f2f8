// The preferences the program acts on with no page open: the pages keep them in their local
// storage and mirror each change into preferences.json beside the accounts file, which this
// shell and the usage server read. A missing or broken file, or a value of the wrong kind,
// counts as unsaid.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "autostart.hpp"
#include "command.hpp"
#include "contract.hpp"

namespace qs {

struct ProgramPreferences {
  std::optional<bool> launch_at_login;  // unsaid until a page has written the file
  std::optional<bool> show_in_taskbar;
  bool notify_system = true;
  bool notify_sound = false;
  // What the tray's gauge reads.
  double alert_threshold = kAlertBelow;  // percent left
  bool tray_colour = true;               // the tray's colour follows the figures
  bool warn_run_out = true;
  std::map<std::string, std::vector<std::string>> rings;  // the person's pick of ring windows, by provider
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/Gaugewell/preferences.json, beside the accounts file at `accounts_path`.
std::string preferences_file_path(const std::string& accounts_path);

ProgramPreferences read_program_preferences(const std::string& path);

// The file's text for a page's preferences: the names the program knows with values of their
// kind, anything else left out; nothing when `page` is not an object.
std::optional<std::string> preferences_file_text(const Json& page);

// What the file holds as the pages read it back: its object as written, or null when it is
// missing or broken.
Json preferences_file_object(const std::string& path);

// `write_preferences` (the page's preferences as JSON text, the file replaced whole) and
// `read_preferences`, for the dashboard.
CommandTable preferences_commands(std::string path);

// At start, before any page runs, as the file says: the login entry (the resident's, once per
// start) and the dashboard's taskbar hint (the window host's, where the dashboard is).
void apply_login_entry(const Autostart& autostart, const std::string& path);
void apply_taskbar_preference(App& app, const std::string& path);

}  // namespace qs
