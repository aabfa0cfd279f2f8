// The dashboard window as the rest of the program names it.
#pragma once

#include <string_view>

#include "platform/shell.hpp"

namespace qs {

// The label of the dashboard window, the one window the application opens by itself.
inline constexpr std::string_view kDashboardLabel = "main";
// Every widget window's label starts with it: `widget-claude`, `widget-claude-work`.
inline constexpr std::string_view kWidgetPrefix = "widget-";

// Shows and focuses the dashboard window.
void show_dashboard(App& app);

}  // namespace qs
