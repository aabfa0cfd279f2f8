// `quotasphere statusline`: Claude Code's status-line input read into figures, and the one
// short line printed for it. Pure functions over values; the command around them is in
// statusline_command.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "status/status_snapshot.hpp"

namespace qs::status {

// Claude Code's input is bounded: anything longer is not what it sends, and is read no further.
inline constexpr std::size_t kStatuslineInputLimit = 64 * 1024;

// One of Claude's windows as Claude Code hands it over.
struct ClaudeWindow {
  std::string name;  // Claude Code's key: "five_hour", "seven_day", "seven_day_sonnet", ...
  double used_pct = 0;
  std::optional<Instant> resets_at;  // nothing: the window has not started

  bool operator==(const ClaudeWindow&) const = default;
};

struct StatuslineInput {
  std::string model;    // the model's display name, printable
  std::string version;  // Claude Code's version, printable
  // Every window with a percentage, in the input's order; a window that is null, or whose
  // percentage is null or not a number, is left out.
  std::vector<ClaudeWindow> windows;
};

// The input's figures; nothing when it is not a JSON object (empty, broken, too long).
std::optional<StatuslineInput> parse_statusline_input(std::string_view text);

// A window's name as the line shows it: "5h", "7d", "7d Sonnet"; another window of the same
// shape by its own name ("seven_day_team" is "7d team").
std::string window_short_label(std::string_view name);

// "1:20" up to a day, "3d02h" beyond; "0:00" once passed.
std::string format_reset_countdown(std::chrono::seconds left);

// How old a reading from the state folder is: "(5m ago)", "(2h 05m ago)", "(<1m ago)".
std::string age_mark(std::chrono::seconds age);

struct StatuslineOptions {
  bool model = true;                                  // the model's name
  bool claude = true;                                 // Claude's windows
  std::vector<std::string> providers{"codex", "antigravity"};  // the others, from the server
  std::vector<std::string> windows{"five_hour", "seven_day"};  // Claude's windows shown
  bool all_windows = false;                           // every window the input has
  bool left = false;                                  // percent left rather than used
  bool colour = true;
  Thresholds thresholds;
  bool help = false;
};

struct ParsedStatuslineOptions {
  std::optional<StatuslineOptions> options;
  std::string error;
};

// `args` are the words after "statusline".
ParsedStatuslineOptions parse_statusline_options(std::span<const std::string_view> args);

const std::string& statusline_usage();

// Claude's windows for the line, and how old they are when they come from an earlier run.
struct ClaudeFigures {
  std::vector<ClaudeWindow> windows;
  std::optional<std::chrono::seconds> age;
};

// The other providers' figures, and their age when they are the state folder's copy.
struct OtherFigures {
  Snapshot snapshot;
  std::optional<std::chrono::seconds> age;
};

// "Opus · 5h 14% ↻1:20 · 7d 3% · Codex 24% · Antigravity 55%", without a line break; parts
// without figures are left out.
std::string format_statusline(const StatuslineOptions& options, std::string_view model, const ClaudeFigures& claude,
                              const std::optional<OtherFigures>& others, Instant now);

}  // namespace qs::status
