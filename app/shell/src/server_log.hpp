// The usage server's log in the state folder: where it is, kept under its cap, and opened for
// the server's output without following a link or blocking on a FIFO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs {

// The server's output is kept to about this many bytes, plus the previous part in server.log.1.
inline constexpr std::uintmax_t kServerLogCap = 256 * 1024;

// ${XDG_STATE_HOME:-$HOME/.local/state}/Gaugewell/server.log
std::string server_log_path(const std::optional<std::string>& home, const std::optional<std::string>& xdg_state_home);

// The state directory, made if missing and kept private to the user (0700); false when it
// is a link or another user's, and nothing may be written there.
bool prepare_state_directory(const std::string& directory);

// Past `cap` bytes, the log's content moves to `path`.1 and the log starts empty.
void keep_log_under(const std::string& path, std::uintmax_t cap);

// The log opened for appending, once its directory is prepared and the log kept under its cap;
// -1 when `log_path` is empty or cannot be used.
int open_server_log(const std::string& log_path);

}  // namespace qs
