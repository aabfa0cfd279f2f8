#include "life_policy.hpp"

#include <csignal>

#include <signal.h>

#include "backend_launcher.hpp"

namespace qs {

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
