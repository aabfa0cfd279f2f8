// The program's own decisions about the application's life: the close policy of
// the dashboard window and stopping the usage server at the end.
#pragma once

#include "platform/shell.hpp"

namespace qs {

// Window-event listener: a close request on `main` hides it instead.
void close_policy(Window& window, WindowEvent& event);

// Every window event: the close policy, and reloading content that ended.
void window_event_policy(App& app, Window& window, WindowEvent& event);

// Run-event handler: the exit request and the final exit kill the usage server.
void exit_handling(App& app, const RunEvent& event);

// Every run event: the exit handling; a reopen (another start of the program, a click
// on a notification) shows the dashboard; a tray menu item does what it says.
void run_event_policy(App& app, const RunEvent& event);

}  // namespace qs
