// Keeps the usage server running: a server that ends is started again after a
// growing pause, until the application begins to exit.
#pragma once

#include "platform/shell.hpp"
#include "restart_backoff.hpp"

namespace qs {

struct BackendProcess;

// Watches the running child of `backend` and starts it again whenever it ends.
void supervise_backend(App& app, BackendProcess& backend);

}  // namespace qs
