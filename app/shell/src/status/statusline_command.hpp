// `quotasphere statusline`, the command Claude Code runs for its status line: its JSON on
// standard input, one line out, within a few milliseconds; no display, no server started, no
// network beyond asking the running usage server on 127.0.0.1.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "status/statusline.hpp"
#include "status/statusline_record.hpp"

namespace qs::status {

// How long the running usage server may take to answer before the state folder's copy is shown.
inline constexpr auto kStatuslineServerWait = std::chrono::milliseconds(50);

// What one run prints and records, apart from the terminal and the clock: the input's text,
// CLAUDE_CONFIG_DIR (nothing: unset), the server's snapshot text when it answered in time.
struct StatuslineRun {
  std::string_view input;
  std::optional<std::string> config_dir;
  bool config_dir_usable = true;  // set but not UTF-8: nothing is recorded for it
  std::optional<std::string> server_snapshot;
  double now = 0;  // seconds since the epoch
};

// The line for one run (with its line break); records Claude's windows and the server's snapshot
// in `folder` as the file comment in statusline_record says.
std::string statusline_once(const StatuslineOptions& options, const StatuslineRun& run, const StateFolder& folder);

// The whole command; `args` are the words after "statusline". Returns the exit status.
int run_statusline(std::span<const std::string_view> args);

}  // namespace qs::status
