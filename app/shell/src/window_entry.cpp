// The window module's one entry point: the executable loads the module and calls it.
#include "lifecycle.hpp"

extern "C" __attribute__((visibility("default"))) void quotasphere_window_run(bool hidden) { qs::run(hidden); }
