// The resident module's one entry point: the executable loads the module and calls it.
#include "resident.hpp"

extern "C" __attribute__((visibility("default"))) void quotasphere_resident_run() { qs::run_resident(); }
