#include "lifecycle.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "accounts_file.hpp"
#include "attention.hpp"
#include "backend_supervisor.hpp"
#include "command_registry.hpp"
#include "config.hpp"
#include "desktop_commands.hpp"
#include "ipc_bridge.hpp"
#include "life_policy.hpp"
#include "native_commands.hpp"
#include "navigation_policy.hpp"
#include "notice_reader.hpp"
#include "platform/desktop_services.hpp"
#include "platform/shell.hpp"
#include "program_preferences.hpp"
#include "serving.hpp"
#include "stream_key.hpp"
#include "tray_menu.hpp"
#include "unicode_text.hpp"

namespace qs {

void run() {
  const AppContext context = application_context();

  Hooks hooks;
  const std::string stream_key = make_stream_key();
  // Resolved once: the accounts the dashboard writes are the ones the server it starts reads.
  const Folders folders = resolve_folders(read_folder_environment());
  const std::string preferences_path = preferences_file_path(folders.config + "/accounts.toml");
  // The program acts on its preferences and shows the server's notices with no page open.
  hooks.setup = [stream_key, folders, preferences_path](App& app) {
    spawn_backend(app, stream_key, folders);
    apply_program_preferences(app, system_autostart(), preferences_path);
    start_notice_reader(app, stream_key, preferences_path);
  };
  CommandTable commands = command_registry(system_desktop_services(), system_autostart(),
                                           folders.config + "/accounts.toml", preferences_path, stream_key,
                                           *context.capability);
  hooks.answer_ipc = [commands = std::move(commands), capability = context.capability](
                         App& app, Window& caller, std::string_view origin, const Json& message,
                         std::function<void(Json)> reply) {
    const IpcCaller who{caller.label(), std::string(origin)};
    dispatch_ipc(app, commands, *capability, who, message,
                 [reply = std::move(reply)](const Reply& answer) { reply(reply_message(answer)); });
  };
  hooks.serve_scheme = [assets = context.assets, policy = context.content_security_policy](std::string_view path) {
    return serve_path(*assets, path, policy);
  };
  hooks.on_window_event = window_event_policy;
  hooks.on_power_source = tell_power_source;
  hooks.navigation = [](std::string_view uri, bool automation) { return navigation_for(uri, kOrigin, automation); };

  ShellOptions options{
      .identifier = context.identifier,
      .product_name = context.product_name,
      .version = context.version,
      .automation = automation_allowed(),
      .ipc_handler = std::string(kIpcHandler),
      .notification_action = std::string(kNotificationAction),
      .window_buttons_margin = kWindowButtonsMargin,
      .window_icon_rgba = context.window_icon_rgba,
      .scheme = std::string(kScheme),
      .origin = std::string(kOrigin),
      .main_window = context.main_window,
      .web_memory_limit_mb = web_memory_limit_mb(),
      .tray = tray_options(),
  };

  std::string error;
  auto app = build_application(std::move(options), std::move(hooks), error);
  if (!app) {
    // Most often no display (over SSH, in a text console): one line and a plain failure, no core dump.
    while (!error.empty() && (error.back() == ' ' || error.back() == ':')) error.pop_back();  // GTK's "...display: "
    std::fprintf(stderr, "quotasphere: cannot open its window (%s); `quotasphere status` shows the figures without one\n",
                 error.c_str());
    std::exit(1);
  }
  app->run(run_event_policy);
}

}  // namespace qs
