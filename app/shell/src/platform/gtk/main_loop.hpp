// What both programs of the GTK backend do on GLib's main loop: child watches, timers and the
// operating system's quit signals.
#pragma once

#include <chrono>
#include <functional>

namespace qs::gtk {

// Calls `on_exit` once on the loop when the child `pid` has ended, with its wait status; GLib
// reaps the child.
void watch_child_on_loop(int pid, std::function<void(int wait_status)> on_exit);

// Calls `action` once on the loop after `delay`; may be called from any thread.
void after_on_loop(std::chrono::milliseconds delay, std::function<void()> action);

// Runs GTK's loop: `ready` once it runs, `ended` once it is over, then the process ends.
// SIGTERM, SIGINT and SIGHUP end the loop: the operating system's quit, which reaches the
// program only as the final exit event.
[[noreturn]] void run_loop(std::function<void()> ready, std::function<void()> ended);

}  // namespace qs::gtk
