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

struct NotifyArgs {
  Notification notification;
  void read(ArgReader& in) {
    in.string("id", notification.id, kRequired);
    in.string("title", notification.title, kRequired);
    in.string("body", notification.body, kRequired);
    in.boolean("sound", notification.sound, kRequired);
  }
};

struct TrayAccountsArgs {
  Json accounts;
  void read(ArgReader& in) { in.array("accounts", accounts, kRequired); }
};

struct AutostartArgs {
  bool enabled = false, initial = false;
  void read(ArgReader& in) {
    in.boolean("enabled", enabled, kRequired);
    in.boolean("initial", initial, kRequired);
  }
};

struct ShowInTaskbarArgs {
  bool visible = true;
  void read(ArgReader& in) { in.boolean("visible", visible, kRequired); }
};

struct ContentHeightArgs {
  Json height;
  void read(ArgReader& in) { in.number("height", height, kRequired); }
};

// The list as JSON text; the file is built from it as TOML, never from the UI's text.
struct AccountsArgs {
  std::string accounts;
  void read(ArgReader& in) { in.string("accounts", accounts, kRequired); }
};

struct ClaudeSourceArgs {
  std::string source;
  void read(ArgReader& in) { in.string("source", source, kRequired); }
};

Reply done(const Result<>& result) { return result.ok ? Reply::success() : Reply::failure(result.error); }

Result<Window*> dashboard(App& app) {
  if (Window* main = app.window(kDashboardLabel)) return main;
  return fail("window `" + std::string(kDashboardLabel) + "` not found");
}

// The dashboard grows to fit its rows of orbs and shrinks back when they go: never below its
// designed height, never taller than the part of the screen it may fill.
Reply set_content_height(App& app, const ContentHeightArgs& args) {
  const double asked = args.height.get<double>();
  if (!(asked >= 1) || asked != std::floor(asked)) {
    return Reply::failure("height must be a whole number of pixels above 0, not " + args.height.dump());
  }
  const auto main = dashboard(app);
  if (!main.ok) return Reply::failure(main.error);
  const int pixels = asked < INT_MAX ? static_cast<int>(asked) : INT_MAX;
  const int height = dashboard_content_height(pixels, main.value->work_area());
  main.value->set_content_height(height);
  return Reply::success(height);
}

}  // namespace

CommandTable desktop_commands(const Autostart& autostart, std::string accounts_path) {
  CommandTable commands = {
      command<NotifyArgs>("notify",
                          [](App& app, const NotifyArgs& args) {
                            app.notify(args.notification);
                            return Reply::success();
                          }),
      // The tray's pop-out items follow the dashboard's orbs: the providers, then these accounts.
      command<TrayAccountsArgs>("set_tray_accounts",
                                [](App& app, const TrayAccountsArgs& args) {
                                  const auto accounts = parse_tray_accounts(args.accounts);
                                  if (!accounts.ok) return Reply::failure(accounts.error);
                                  app.set_tray_menu(tray_menu(accounts.value));
                                  return Reply::success();
                                }),
      command<AutostartArgs>("set_autostart",
                             [autostart](App&, const AutostartArgs& args) {
                               return done(apply_autostart(autostart, args.enabled, args.initial));
                             }),
      command<ShowInTaskbarArgs>("set_show_in_taskbar",
                                 [](App& app, const ShowInTaskbarArgs& args) {
                                   const auto main = dashboard(app);
                                   if (!main.ok) return Reply::failure(main.error);
                                   main.value->set_skip_taskbar(!args.visible);
                                   return Reply::success();
                                 }),
      command<ContentHeightArgs>("set_content_height", set_content_height),
      command<AccountsArgs>("write_accounts",
                            [accounts_path](App&, const AccountsArgs& args) {
                              const auto accounts = parse_accounts_json(args.accounts);
                              if (!accounts.ok) return Reply::failure(accounts.error);
                              return done(write_accounts_file(accounts_path, accounts.value));
                            }),
      // Claude's default login read from its login, or only from Claude Code's status line.
      command<ClaudeSourceArgs>("write_claude_source",
                                [accounts_path](App&, const ClaudeSourceArgs& args) {
                                  const auto text = sources_toml(args.source);
                                  if (!text) return Reply::failure("source must be \"login\" or \"statusline\"");
                                  return done(replace_settings_file(sources_file_path(accounts_path), *text));
                                }),
  };
  for (auto& command : commands) command.capability = &desktop_capability();
  return commands;
}

}  // namespace qs
