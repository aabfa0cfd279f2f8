// The program's own decisions about the application's life: start-up, the close
// policy of the dashboard window and stopping the usage server at the end.
#pragma once

#include "platform/shell.hpp"

namespace qs {

// Builds and runs the application; the shell ends the process when its loop ends.
void run();

// Window-event listener: a close request on `main` hides it instead.
void close_policy(Window& window, WindowEvent& event);

// Run-event handler: the exit request and the final exit kill the usage server.
void exit_handling(App& app, const RunEvent& event);

}  // namespace qs
