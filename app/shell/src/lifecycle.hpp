// Start-up: the one place that wires the program's parts to the window shell.
#pragma once

namespace qs {

// Builds and runs the application; the shell ends the process when its loop ends.
void run();

}  // namespace qs
