#include "resident.hpp"

#include <cstdio>
#include <cstdlib>

#include "config.hpp"
#include "life_policy.hpp"
#include "notice_reader.hpp"
#include "platform/desktop_services.hpp"
#include "platform/resident_shell.hpp"
#include "program_preferences.hpp"
#include "stream_key.hpp"
#include "tray_menu.hpp"

extern char** environ;

namespace qs {

namespace {

void start_program(App& app, Program& program) {
  spawn_backend(app, program.stream_key, program.folders);
  program.backend = app.state().get<BackendProcess>();
  apply_login_entry(system_autostart(), program.preferences_path);
  start_notice_reader(app, program.stream_key, program.preferences_path);
  // The host hears the key and the folders as the server does: through its environment.
  auto environment = with_folders(environment_with(environ, kStreamKeyVariable, program.stream_key), program.folders);
  program.host = std::make_unique<WindowHost>(app, host_process_starter(app, std::move(environment)), let_go_delay(),
                                              automation_allowed());
  program.host->start();
}

void on_run_event(App& app, Program& program, const RunEvent& event) {
  if (event.kind == RunEventKind::ExitRequested || event.kind == RunEventKind::Exit) {
    if (program.host) program.host->quit();
  }
  exit_handling(app, event);
  if (!program.host) return;
  if (event.kind == RunEventKind::Reopen) program.host->show_dashboard();
  if (event.kind == RunEventKind::MenuItem) program.host->choose_tray_item(event.menu_item);
}

}  // namespace

void run_resident() {
  static Program program;
  program.stream_key = make_stream_key();
  // Resolved once: the accounts the dashboard writes are the ones the server it starts reads.
  program.folders = resolve_folders(read_folder_environment());
  program.preferences_path = preferences_file_path(program.folders.config + "/accounts.toml");

  ResidentHooks hooks;
  hooks.setup = [](App& app) { start_program(app, program); };
  hooks.on_status_area = [](App&, bool shown) {
    if (program.host) program.host->set_status_area(shown);
  };

  ShellOptions options;
  options.identifier = std::string(kIdentifier);
  options.product_name = std::string(kProductName);
  options.version = std::string(kVersion);
  options.notification_action = std::string(kNotificationAction);
  options.tray = tray_options();
  std::string error;
  auto app = build_resident(std::move(options), std::move(hooks), error);
  if (!app) {
    // Most often no display (over SSH, in a text console): one line and a plain failure, no core dump.
    while (!error.empty() && (error.back() == ' ' || error.back() == ':')) error.pop_back();  // GTK's "...display: "
    std::fprintf(stderr, "quotasphere: cannot open its window (%s); `quotasphere status` shows the figures without one\n",
                 error.c_str());
    std::exit(1);
  }
  app->run([](App& app, const RunEvent& event) { on_run_event(app, program, event); });
}

}  // namespace qs
