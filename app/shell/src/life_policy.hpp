// The program's own decisions about the application's life: the close policy of
// the dashboard window and stopping the usage server at the end.
#pragma once

#include "content_recovery.hpp"
#include "platform/shell.hpp"

namespace qs {

// A close request on `main` hides it instead, or minimises it where no status area shows the
// tray icon.
void close_policy(Window& window, window_event::CloseRequested& close, bool status_area);

// Every window event: the close policy, reloading content that ended (its pauses so far in
// `restarts`), and telling the page whether its window has the focus and is on screen.
void window_event_policy(App& app, ContentRestarts& restarts, Window& window, WindowEvent& event);

// Run-event handler: the exit request (or, without one, the final exit) asks the usage server
// to end and kills it if it has not within kServerStopGrace; the final exit waits for that.
void exit_handling(App& app, const RunEvent& event);

}  // namespace qs
