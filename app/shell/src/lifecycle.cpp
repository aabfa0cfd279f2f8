#include "lifecycle.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <signal.h>

#include "backend_launcher.hpp"
#include "config.hpp"
#include "native_commands.hpp"

namespace qs {

void run() {
  Hooks hooks;
  hooks.setup = spawn_backend;
  hooks.commands = native_commands();
  hooks.on_window_event = close_policy;

  std::string error;
  auto app = build_application(application_context(), std::move(hooks), error);
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", error.c_str());
    std::abort();
  }
  app->run(exit_handling);
}

void close_policy(Window& window, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested || window.label() != "main") return;
  event.prevent_close();
  window.hide();  // a failed hide leaves the window as it was
}

void exit_handling(App& app, const RunEvent& event) {
  if (event.kind != RunEventKind::ExitRequested && event.kind != RunEventKind::Exit) return;
  auto* backend = app.state().get<BackendProcess>();
  if (!backend) return;
  std::lock_guard guard(backend->lock);
  // Never waited for: a killed child stays a zombie until we exit, so its pid
  // cannot be reused and a second kill is harmless.
  if (backend->child) ::kill(static_cast<pid_t>(backend->child->pid), SIGKILL);
}

}  // namespace qs
