// Where `quotasphere status` gets its snapshot: the running usage server on 127.0.0.1 (its
// answers and stream read by the client in http_stream_client.hpp), or one run of the server
// with --once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend_launcher.hpp"
#include "contract.hpp"
#include "status/http_stream_client.hpp"

namespace qs::status {

// The server's standard output from one run with `mode` (--once: the snapshot; --once-cost=DAYS:
// the cost), when it exits within the deadline (else it is killed).
std::optional<std::string> run_server_once(const BackendPaths& paths, Deadline deadline, const Waiter& waiter = {},
                                           std::string mode = "--once");

// Interpreter and script as the application resolves them, to run the server once.
BackendPaths status_backend_paths();

}  // namespace qs::status
