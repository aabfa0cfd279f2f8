/*
 * Builds the tray's menu from the provider list and the further accounts, and turns a chosen item
 * back into an action. The orb's key travels inside the item id: tray_menu puts kPopOut before it,
 * choose_tray_item strips it off and hands the key to the dashboard document as a script. Both
 * parse_tray_accounts and choose_tray_item check keys with is_orb.
 */
#include "tray_menu.hpp"

#include "config.hpp"
#include "dashboard.hpp"
#include "providers.hpp"

namespace qs {

namespace {

constexpr std::string_view kPopOut = "pop_out:";

// A provider of the one list, or an account of one that keeps several logins.
bool is_orb(std::string_view key) {
  // Only the first colon splits the key, so a label may hold colons itself. `claude:` with nothing
  // after the colon is no orb, and neither is an account of a provider that keeps a single login.
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return find_provider(key) != nullptr;
  const ProviderRow* row = find_provider(key.substr(0, colon));
  return row && row->accounts && colon + 1 < key.size();
}

}  // namespace

TrayOptions tray_options() {
  TrayOptions tray;
  // Names, as status areas look icons up in a theme: a path is drawn as a missing icon.
  tray.icon = std::string(kIdentifier);
  tray.attention_icon = std::string(kIdentifier) + "-attention";
#ifdef QS_BUILD_ICONS
  // A build tree has no installed theme entry: its own icons' folder stands in.
  tray.icon_theme_path = QS_BUILD_ICONS;
#endif
  tray.title = std::string(kProductName);
  tray.menu = tray_menu({});
  return tray;
}

std::vector<TrayMenuItem> tray_menu(std::span<const TrayAccount> accounts) {
  std::vector<TrayMenuItem> menu = {{"show_dashboard", "Show dashboard"}};
  const auto pop_out = [&menu](std::string_view key, const std::string& name) {
    menu.push_back({std::string(kPopOut) + std::string(key), "Pop out " + name});
  };
  for (const ProviderRow& provider : provider_rows()) pop_out(provider.id, std::string(provider.name));
  for (const TrayAccount& account : accounts) {
    // An account whose provider is not in the list gets no item, rather than one without a name.
    if (const ProviderRow* row = find_provider(account.provider))
      pop_out(account.id, std::string(row->name) + " (" + account.label + ")");
  }
  menu.push_back({"quit", "Quit " + std::string(kProductName)});
  return menu;
}

// One bad entry refuses the whole list, so the menu is not built from half of it; the message
// counts entries from 1.
Result<std::vector<TrayAccount>> parse_tray_accounts(const Json& list) {
  std::vector<TrayAccount> accounts;
  const auto text = [](const Json& entry, const char* field) -> std::string {
    const auto value = entry.find(field);
    return value != entry.end() && value->is_string() ? value->get<std::string>() : std::string();
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    const std::string where = "account " + std::to_string(i + 1) + ": ";
    if (!entry.is_object()) return fail(where + "expected an object");
    TrayAccount account{text(entry, "id"), text(entry, "provider"), text(entry, "label")};
    const ProviderRow* row = find_provider(account.provider);
    if (!row || !row->accounts) return fail(where + "no provider `" + account.provider + "` with further accounts");
    // The prefix ties the id to the entry's own provider; is_orb then refuses an id with an empty
    // label.
    if (!account.id.starts_with(account.provider + ":") || !is_orb(account.id))
      return fail(where + "id `" + account.id + "` is not one of " + account.provider + "'s");
    if (account.label.empty()) return fail(where + "no label");
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::string tray_pop_out_script(std::string_view orb) {
  const Json detail = {{"action", "pop_out"}, {"provider", orb}};
  // A JSON dump is also a JavaScript literal, so quotes and backslashes in a label stay inside
  // their string.
  return "window.dispatchEvent(new CustomEvent(" + Json(kTrayEvent).dump() + ", { detail: " + detail.dump() + " }));";
}

void choose_tray_item(App& app, std::string_view item) {
  if (item == "show_dashboard") return show_dashboard(app);
  if (item == "quit") return app.quit();
  if (!item.starts_with(kPopOut)) return;
  const std::string_view orb = item.substr(kPopOut.size());
  // The id is checked again here, since only a known orb's key may reach the script.
  if (!is_orb(orb)) return;
  // The dashboard owns the widgets; it may be hidden, its document still runs.
  if (Window* main = app.window(kDashboardLabel)) main->run_script(tray_pop_out_script(orb));
}

}  // namespace qs
