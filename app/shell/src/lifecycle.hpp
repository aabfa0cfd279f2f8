// The window host's start-up: the one place that wires the program's windows, its bridge and
// its documents to the window shell, and the host to its resident over the channel.
#pragma once

namespace qs {

// Builds and runs the window host, the dashboard on screen unless `hidden`; the shell ends the
// process when its loop ends, or when the resident says so.
void run(bool hidden);

}  // namespace qs
