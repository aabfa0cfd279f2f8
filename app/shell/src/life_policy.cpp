#include "life_policy.hpp"

#include <csignal>

#include <signal.h>

#include "attention.hpp"
#include "backend_supervisor.hpp"
#include "content_recovery.hpp"
#include "dashboard.hpp"
#include "tray_menu.hpp"

namespace qs {

void close_policy(Window& window, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested || window.label() != kDashboardLabel) return;
  event.prevent_close();
  window.hide();  // a failed hide leaves the window as it was
}

void window_event_policy(App& app, Window& window, WindowEvent& event) {
  close_policy(window, event);
  recover_content(app, window, event);
  attention_policy(app, window, event);
}

void exit_handling(App& app, const RunEvent& event) {
  if (event.kind != RunEventKind::ExitRequested && event.kind != RunEventKind::Exit) return;
  auto* backend = app.state().get<BackendProcess>();
  if (!backend) return;
  std::lock_guard guard(backend->lock);
  backend->exiting = true;  // no restart from here on
  // Not waited for. The child watch reaps it and clears the handle on the UI thread,
  // which runs this too, so a second kill never reaches a reused pid.
  if (backend->child) ::kill(static_cast<pid_t>(backend->child->pid), SIGKILL);
}

void run_event_policy(App& app, const RunEvent& event) {
  exit_handling(app, event);
  if (event.kind == RunEventKind::Reopen) show_dashboard(app);
  if (event.kind == RunEventKind::MenuItem) choose_tray_item(app, event.menu_item);
}

}  // namespace qs
