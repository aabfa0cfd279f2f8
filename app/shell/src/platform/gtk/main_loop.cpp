/*
 * Hands C++ callables to GLib's C callbacks: each is moved to the heap, passed as its source's
 * user data and deleted by the destroy notify when the source goes. The child watch and the timer
 * only attach a source and return, while run_loop blocks in gtk_main.
 */
#include "platform/gtk/main_loop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>

namespace qs::gtk {

void watch_child_on_loop(int pid, std::function<void(int wait_status)> on_exit) {
  using Callback = std::function<void(int)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid, gint status, gpointer callback) { (*static_cast<Callback*>(callback))(status); },
      new Callback(std::move(on_exit)), [](gpointer callback) { delete static_cast<Callback*>(callback); });
}

void after_on_loop(std::chrono::milliseconds delay, std::function<void()> action) {
  using Action = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer action) -> gboolean {
        (*static_cast<Action*>(action))();
        return G_SOURCE_REMOVE;
      },
      new Action(std::move(action)), [](gpointer action) { delete static_cast<Action*>(action); });
}

void run_loop(std::function<void()> ready, std::function<void()> ended) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          // Dropping the source restores the signal's default action, so a second SIGTERM ends a
          // process stuck in `ended`.
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  using Action = std::function<void()>;
  // Queued before gtk_main but run from inside it, so `ready` may already quit the loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer ready) -> gboolean {
        (*static_cast<Action*>(ready))();
        return G_SOURCE_REMOVE;
      },
      new Action(std::move(ready)), [](gpointer ready) { delete static_cast<Action*>(ready); });
  gtk_main();
  ended();
  // Exits without unwinding: locals of the callers are not destroyed.
  std::exit(0);
}

}  // namespace qs::gtk
