/*
 * Supplies the fixed settings the application starts with, and the two that the environment may
 * change. `application_context` draws the window options, the assets, the window rule and the
 * content policy together into one value. The policy and both capabilities are function statics,
 * built on first use and then shared, so references and pointers to them stay valid while the
 * program runs.
 */
#include "config.hpp"

#include "assets.hpp"
#include "capability.hpp"
#include "dashboard.hpp"
#include "serving.hpp"
#include "unicode_text.hpp"

namespace qs {

WindowOptions dashboard_window() {
  WindowOptions w;
  // Both capabilities below admit the dashboard by this same constant; under another label its
  // documents would match neither rule.
  w.label = std::string(kDashboardLabel);
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 860;
  w.height = 470;
  w.min_width = 800;
  w.min_height = 400;
  w.center = true;
  w.decorations = true;
  w.overlay_titlebar = true;
  w.transparent = true;
  w.focus = true;
  w.visible = true;
  return w;
}

const std::string& content_security_policy() {
  // Kinds of content not named here, scripts among them, fall back to `default-src 'self'`. Inline
  // code is allowed for styles only; inline scripts depend on the hashes that `document_policy`
  // adds in `application_context`.
  static const std::string policy = "default-src 'self'; connect-src 'self' " + std::string(kServerOrigin) +
                                    // blob: the liquid's clip, fetched whole and played from memory
                                    "; media-src 'self' blob: " + std::string(kServerOrigin) +
                                    "; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
                                    "font-src 'self' https://fonts.gstatic.com";
  return policy;
}

// An unset variable compares unequal to the text, and so does any other value, such as "true" or
// "01".
bool automation_allowed() { return environment_text("GAUGEWELL_AUTOMATION") == "1"; }

std::size_t web_memory_limit_mb() {
  const auto text = environment_text("GAUGEWELL_WEB_MEMORY_LIMIT_MB");
  // The digit and length tests come before `std::stoul`, which throws on text without a number or
  // one too large. Five digits are enough for 65536, and signs, blanks and units are turned away
  // here.
  if (!text || text->empty() || text->size() > 5 || text->find_first_not_of("0123456789") != std::string::npos)
    return kWebMemoryLimitMb;
  const std::size_t limit = std::stoul(*text);
  // Five digits can still be out of range: "99999" and "0" both give the default, while "00512"
  // gives 512.
  return limit >= 1 && limit <= 65536 ? limit : kWebMemoryLimitMb;
}

namespace {

std::vector<std::string> admitted_operations() {
  // Grouped by area to keep the names short; an operation left out of this table is not admitted
  // by `default_capability`.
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
    // Joined into the form `Capability` expects: area "window" and operation "close" become
    // "window|close".
    for (const char* operation : area.operations) names.push_back(std::string(area.area) + "|" + operation);
  }
  return names;
}

}  // namespace

const Capability& default_capability() {
  // The pattern takes in labels such as "widget-1", but not "widget" without the hyphen.
  static const Capability capability(admitted_operations(), {std::string(kDashboardLabel), "widget-*"},
                                     std::string(kOrigin));
  return capability;
}

const Capability& desktop_capability() {
  // These are plain command names without an area. The widget pattern is left out on purpose of
  // the rule: a widget's documents share the origin but fail on the window label.
  static const Capability capability({"notify", "set_tray_accounts", "set_autostart",
                                      "set_show_in_taskbar", "set_content_height", "write_accounts",
                                      "write_claude_source", "write_preferences", "read_preferences"},
                                     {std::string(kDashboardLabel)}, std::string(kOrigin));
  return capability;
}

AppContext application_context() {
  // One table serves both the context and the policy, so the script hashes belong to the documents
  // that are served. The context holds the table and the capability by pointer and owns neither,
  // so both must outlive every copy of it.
  const AssetTable& assets = embedded_assets();
  return AppContext{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(kIdentifier),
      .main_window = dashboard_window(),
      .window_icon_rgba = kWindowIconRgba,
      .assets = &assets,
      .capability = &default_capability(),
      .content_security_policy = document_policy(content_security_policy(), assets),
  };
}

}  // namespace qs
