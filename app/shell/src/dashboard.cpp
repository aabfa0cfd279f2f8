/*
 * Brings the dashboard forward, or does nothing when it has no window.
 */
#include "dashboard.hpp"

namespace qs {

void show_dashboard(App& app) {
  Window* main = app.window(kDashboardLabel);
  if (!main) return;
  main->show();
  main->set_focus();
}

}  // namespace qs
