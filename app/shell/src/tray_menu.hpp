// The tray icon: its images and its menu, and what each menu item does.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "result.hpp"

namespace qs {

// A further login of a provider, as the dashboard's snapshot lists it.
struct TrayAccount {
  std::string id;  // the orb's key, "<provider>:<label>"
  std::string provider;
  std::string label;
};

// The orb and its attention variant, as themed icon names of the installed program or,
// in a development build, as files of the source tree; the menu without further accounts.
TrayOptions tray_options();

// The menu: the dashboard, a pop-out item for every orb (each provider of the one list, then
// each account), and quit.
std::vector<TrayMenuItem> tray_menu(std::span<const TrayAccount> accounts);

// Reads the dashboard's list of accounts, `[{"id", "provider", "label"}, ...]`: each names a
// provider that keeps several logins, and an id of that provider's.
Result<std::vector<TrayAccount>> parse_tray_accounts(const Json& list);

// The script that asks the dashboard document to toggle an orb's widget, as the orb's own
// pop-out button does.
std::string tray_pop_out_script(std::string_view orb);

// Carries out the menu item `item`; an unknown id does nothing.
void choose_tray_item(App& app, std::string_view item);

}  // namespace qs
