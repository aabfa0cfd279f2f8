// The dashboard's commands for life on the desktop: notifications, the tray icon's
// status, starting at login and the taskbar. Admitted by the desktop capability only.
#pragma once

#include "autostart.hpp"
#include "command.hpp"

namespace qs {

// `notify`, `set_tray_status`, `set_autostart` (over `autostart`) and `set_show_in_taskbar`.
CommandTable desktop_commands(const Autostart& autostart);

}  // namespace qs
