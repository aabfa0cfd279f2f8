// The tray icon: its images and its menu, and what each menu item does.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace qs {

// The orb and its attention variant, as themed icon names of the installed program or,
// in a development build, as files of the source tree.
TrayOptions tray_options();

// The script that asks the dashboard document to toggle a provider's widget, as the
// orb's own pop-out button does.
std::string tray_pop_out_script(std::string_view provider);

// Carries out the menu item `item`; an unknown id does nothing.
void choose_tray_item(App& app, std::string_view item);

}  // namespace qs
