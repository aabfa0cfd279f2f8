// Every command the documents may call by name, in one table: the native commands, the desktop
// commands, the preferences file's, the stream key and the widget toggle. Each says which windows may call it; the IPC
// bridge runs a call only for a command of this table (or a window-shell operation it offers).
#pragma once

#include <string>
#include <vector>

#include "autostart.hpp"
#include "command.hpp"
#include "platform/desktop_services.hpp"

namespace qs {

class Capability;

CommandTable command_registry(DesktopServices& services, const Autostart& autostart, std::string accounts_path,
                              std::string preferences_path, std::string stream_key, const Capability& windows);

}  // namespace qs
