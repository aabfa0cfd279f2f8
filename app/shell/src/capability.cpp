#include "capability.hpp"

#include <fnmatch.h>

#include "config.hpp"

namespace qs {

Capability::Capability(std::vector<std::string> operations, std::vector<std::string> window_patterns,
                       std::string origin)
    : operations_(operations.begin(), operations.end()),
      window_patterns_(std::move(window_patterns)),
      origin_(std::move(origin)) {}

bool Capability::admits(std::string_view operation, std::string_view label, std::string_view origin) const {
  return is_own_origin(origin) && covers_window(label) && operations_.contains(operation);
}

bool Capability::covers_window(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;  // would cut the C string short
  const std::string text(label);
  for (const auto& pattern : window_patterns_) {
    // No FNM_PATHNAME or FNM_PERIOD: `*` runs over every character.
    if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

namespace {

std::vector<std::string> admitted_operations() {
  const struct {
    const char* area;
    std::vector<const char*> operations;
  } areas[] = {
      {"app",
       {"bundle_type", "identifier", "name", "version", "shell_version", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
        "set_icon", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu", "set_as_windows_menu"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
        "set_show_menu_on_left_click"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "webview_position", "webview_size",
        "toggle_web_inspector"}},
      {"window",
       {// queries and internal operations
        "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "title", "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
        "cursor_position", "activity_name", "scene_identifier", "toggle_maximize",
        // the ones that change a window
        "close", "hide", "show", "set_focus", "set_always_on_top", "set_position", "start_dragging"}},
  };
  std::vector<std::string> names;
  for (const auto& area : areas) {
    for (const char* operation : area.operations) names.push_back(std::string(area.area) + "|" + operation);
  }
  return names;
}

}  // namespace

const Capability& default_capability() {
  static const Capability capability(admitted_operations(), {"main", "widget-*"}, std::string(kOrigin));
  return capability;
}

const Capability& desktop_capability() {
  static const Capability capability({"notify", "set_tray_status", "set_autostart", "set_show_in_taskbar"}, {"main"},
                                     std::string(kOrigin));
  return capability;
}

}  // namespace qs
