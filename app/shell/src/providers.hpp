// The providers the shell knows by name: the tray menu's pop-out items and the
// desktop application that `open_provider_app` opens. One row per provider, in the
// order of the dashboard's orbs.
#pragma once

#include <span>
#include <string_view>

namespace qs {

struct ProviderRow {
  std::string_view id;           // the key of the provider's snapshot entry and widget
  std::string_view name;         // as people read it
  std::string_view application;  // the installed desktop application's name
  std::string_view mark;         // one letter for a status bar, where room is short
  bool accounts = false;         // its tool keeps several logins: accounts.toml may list more
};

std::span<const ProviderRow> provider_rows();

// The row of `id`, or null for an id outside the table.
const ProviderRow* find_provider(std::string_view id);

}  // namespace qs
