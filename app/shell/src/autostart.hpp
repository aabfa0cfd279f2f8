// Starting the program at login: an XDG autostart entry for the installed program.
#pragma once

#include <optional>
#include <string>

#include "result.hpp"

namespace qs {

// Where the entry lives and what it starts.
struct Autostart {
  std::string entry_path;  // ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/<identifier>.desktop
  std::optional<std::string> program;  // the running program's own file
  bool development_build = false;      // run from a build tree: the start-up's own calls write nothing
};

// The entry's path for the environment's values (nothing for a variable that is unset).
std::string autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                 const std::optional<std::string>& home);

// A command line of one program for a desktop entry's Exec key, quoted as the entry format asks.
std::string desktop_exec(const std::string& program);

// The text of the entry that starts `program`.
std::string autostart_entry_text(const std::string& program);

// The running program's place.
Autostart system_autostart();

// Writes the entry (enabled) or removes it. `initial` marks the UI's call at start-up with
// the stored preference, which a development build ignores so that it leaves no entry
// pointing into a build tree. A failure says the system's description.
Result<> apply_autostart(const Autostart& autostart, bool enabled, bool initial);

}  // namespace qs
