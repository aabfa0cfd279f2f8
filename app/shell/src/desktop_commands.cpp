#include "desktop_commands.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "accounts_file.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "tray_menu.hpp"

namespace qs {

namespace {

// At least the designed height, at most the height of the part of the monitor windows may fill.
int dashboard_content_height(int asked, ScreenSize work_area) {
  const int designed = dashboard_window().height;
  // A monitor too small for the designed size still gets it: the floor wins.
  const int fits = work_area.height > 0 ? std::min(asked, work_area.height) : asked;
  return std::max(designed, fits);
}

}  // namespace

CommandTable desktop_commands(const Autostart& autostart, std::string accounts_path) {
  constexpr ArgType kFlag = ArgType::Boolean;
  CommandTable commands = {
      {"notify", {"id", "title", "body", {"sound", kFlag}},
       [](App& app, const Args& args) {
         app.notify({args.text(0), args.text(1), args.text(2), args.flag(3)});
         return Reply::success();
       }},
      {"set_tray_status", {"tooltip", {"alert", kFlag}},
       [](App& app, const Args& args) {
         app.set_tray_status({args.text(0), args.flag(1)});
         return Reply::success();
       }},
      // The tray's pop-out items follow the dashboard's orbs: the providers, then these accounts.
      {"set_tray_accounts", {{"accounts", ArgType::Array}},
       [](App& app, const Args& args) {
         const ParsedTrayAccounts parsed = parse_tray_accounts(args.value(0));
         if (parsed.problem) return Reply::failure(*parsed.problem);
         app.set_tray_menu(tray_menu(parsed.accounts));
         return Reply::success();
       }},
      {"set_autostart", {{"enabled", kFlag}, {"initial", kFlag}},
       [autostart](App&, const Args& args) {
         if (auto error = apply_autostart(autostart, args.flag(0), args.flag(1))) return Reply::failure(*error);
         return Reply::success();
       }},
      {"set_show_in_taskbar", {{"visible", kFlag}},
       [](App& app, const Args& args) {
         Window* main = app.window(kDashboardLabel);
         if (!main) return Reply::failure("window `" + std::string(kDashboardLabel) + "` not found");
         main->set_skip_taskbar(!args.flag(0));
         return Reply::success();
       }},
      // The dashboard grows to fit its rows of orbs and shrinks back when they go: never
      // below its designed height, never taller than the part of the screen it may fill.
      {"set_content_height", {{"height", ArgType::Number}},
       [](App& app, const Args& args) {
         const double asked = args.number(0);
         if (!(asked >= 1) || asked != std::floor(asked)) {
           return Reply::failure("height must be a whole number of pixels above 0, not " + args.value(0).dump());
         }
         Window* main = app.window(kDashboardLabel);
         if (!main) return Reply::failure("window `" + std::string(kDashboardLabel) + "` not found");
         const int pixels = asked < INT_MAX ? static_cast<int>(asked) : INT_MAX;
         const int height = dashboard_content_height(pixels, main->work_area());
         main->set_content_height(height);
         return Reply::success(height);
       }},
      // The whole list as JSON; the file is built from it as TOML, never from the UI's text.
      {"write_accounts", {"accounts"},
       [accounts_path](App&, const Args& args) {
         const ParsedAccounts parsed = parse_accounts_json(args.text(0));
         if (parsed.problem) return Reply::failure(*parsed.problem);
         if (auto error = write_accounts_file(accounts_path, parsed.accounts)) return Reply::failure(*error);
         return Reply::success();
       }},
      // Claude's default login read from its login, or only from Claude Code's status line.
      {"write_claude_source", {"source"},
       [accounts_path](App&, const Args& args) {
         const auto text = sources_toml(args.text(0));
         if (!text) return Reply::failure("source must be \"login\" or \"statusline\"");
         if (auto error = replace_settings_file(sources_file_path(accounts_path), *text)) return Reply::failure(*error);
         return Reply::success();
       }},
  };
  for (auto& command : commands) command.capability = &desktop_capability();
  return commands;
}

}  // namespace qs
