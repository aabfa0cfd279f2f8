#include "life_policy.hpp"

#include "attention.hpp"
#include "backend_supervisor.hpp"
#include "dashboard.hpp"

namespace qs {

void close_policy(Window& window, window_event::CloseRequested& close, bool status_area) {
  if (window.label() != kDashboardLabel) return;
  close.prevent();
  // Without a tray icon to bring it back, a hidden dashboard could only come back through
  // another start of the program: it stays in the dock and the taskbar instead.
  if (status_area) window.hide();
  else window.minimize();
}

void window_event_policy(App& app, ContentRestarts& restarts, Window& window, WindowEvent& event) {
  if (auto* close = std::get_if<window_event::CloseRequested>(&event))
    close_policy(window, *close, app.has_status_area());
  if (auto* ended = std::get_if<window_event::ContentEnded>(&event)) recover_content(app, restarts, window, *ended);
  attention_policy(app, window, event);
}

void exit_handling(App& app, const RunEvent& event) {
  if (event.kind != RunEventKind::ExitRequested && event.kind != RunEventKind::Exit) return;
  auto* backend = app.state().get<BackendProcess>();
  if (!backend) return;
  std::lock_guard guard(backend->lock);
  if (!backend->exiting) {
    backend->exiting = true;  // no restart from here on
    // SIGTERM, then SIGKILL after the grace, on a thread of the stop's own: the UI thread
    // goes on, and the child watch still reaps the server on it.
    if (backend->child) backend->stop = ChildStop::begin(static_cast<int>(backend->child->pid), kServerStopGrace);
  }
  // The final exit waits for that end (the loop is over by then): the server dies with the
  // application, so leaving earlier would kill it before it has cleaned up.
  if (event.kind == RunEventKind::Exit) backend->stop.finish();
}

}  // namespace qs
