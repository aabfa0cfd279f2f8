#include "desktop_commands.hpp"

#include "accounts_file.hpp"
#include "config.hpp"
#include "dashboard.hpp"

namespace qs {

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
      {"set_autostart", {{"enabled", kFlag}, {"initial", kFlag}},
       [autostart](App&, const Args& args) {
         if (auto error = apply_autostart(autostart, args.flag(0), args.flag(1))) return Reply::failure(*error);
         return Reply::success();
       }},
      {"set_show_in_taskbar", {{"visible", kFlag}},
       [](App& app, const Args& args) {
         Window* main = app.window(kDashboardLabel);
         if (!main) return Reply::failure("window `" + std::string(kDashboardLabel) + "` not found");
         if (!main->set_skip_taskbar(!args.flag(0))) return Reply::failure("the taskbar hint cannot be changed");
         return Reply::success();
       }},
      // The whole list as JSON; the file is built from it as TOML, never from the UI's text.
      {"write_accounts", {"accounts"},
       [accounts_path](App&, const Args& args) {
         const ParsedAccounts parsed = parse_accounts_json(args.text(0));
         if (parsed.problem) return Reply::failure(*parsed.problem);
         if (auto error = write_accounts_file(accounts_path, parsed.accounts)) return Reply::failure(*error);
         return Reply::success();
       }},
  };
  for (auto& command : commands) command.capability = &desktop_capability();
  return commands;
}

}  // namespace qs
