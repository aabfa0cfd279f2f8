// Windows whose web content ended (a crash of the web process, its memory limit, or it
// stopped answering) load their documents again, after a pause that grows while the
// content keeps ending.
#pragma once

#include "platform/shell.hpp"

namespace qs {

// Reloads the window after its next pause and prints one line saying so.
void recover_content(App& app, Window& window, const window_event::ContentEnded& ended);

}  // namespace qs
