/*
 * Gathers the commands of several groups into one table, native ones first and the widget toggle
 * last, and hands it over by value. Paths and the stream key are moved on to the group that uses
 * them.
 */
#include "command_registry.hpp"

#include <algorithm>
#include <iterator>

#include "desktop_commands.hpp"
#include "ipc_bridge.hpp"
#include "native_commands.hpp"
#include "program_preferences.hpp"
#include "stream_key.hpp"

namespace qs {

CommandTable command_registry(DesktopServices& services, const Autostart& autostart, std::string accounts_path,
                              std::string preferences_path, std::string stream_key, const Capability& windows) {
  CommandTable commands = native_commands(services);
  // The group's temporary table lives until the end of this statement, so its commands can be
  // moved out instead of copied.
  std::ranges::move(desktop_commands(autostart, std::move(accounts_path)), std::back_inserter(commands));
  std::ranges::move(preferences_commands(std::move(preferences_path)), std::back_inserter(commands));
  commands.push_back(stream_key_command(std::move(stream_key)));
  commands.push_back(toggle_widget_command(windows));
  return commands;
}

}  // namespace qs
