// The dashboard's commands for life on the desktop: notifications, the tray icon's menu,
// starting at login, the taskbar, its own height and the accounts file. Admitted by the
// desktop capability only.
#pragma once

#include <string>

#include "autostart.hpp"
#include "command.hpp"

namespace qs {

// `notify`, `set_tray_accounts`, `set_autostart` (over `autostart`),
// `set_show_in_taskbar`,
// `set_content_height` (the dashboard's), `write_accounts` (replacing the accounts file
// at `accounts_path`) and `write_claude_source` (the sources file beside it).
CommandTable desktop_commands(const Autostart& autostart, std::string accounts_path);

}  // namespace qs
