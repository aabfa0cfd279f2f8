// What `quotasphere statusline` leaves in the state folder
// (${XDG_STATE_HOME:-~/.local/state}/Gaugewell), each file private (0600) and replaced whole
// through a temporary file and a rename, so a reader sees the old or the new, never half:
//   claude-statusline.json    Claude's windows from Claude Code's input, one reading per
//                             CLAUDE_CONFIG_DIR (each account its own), read by the usage server
//   statusline-snapshot.json  the usage server's last snapshot as the command received it, shown
//                             with its age when the server does not answer in time
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/statusline.hpp"

namespace qs::status {

inline constexpr std::string_view kClaudeReadingsFile = "claude-statusline.json";
inline constexpr std::string_view kSnapshotCopyFile = "statusline-snapshot.json";
inline constexpr std::size_t kMaxReadings = 16;       // accounts kept, the most recent first
inline constexpr double kRecordInterval = 1.0;        // seconds between two writes of one file
inline constexpr std::size_t kStateFileLimit = 1 << 20;

// One run's reading of Claude's windows.
struct ClaudeReading {
  std::optional<std::string> config_dir;  // CLAUDE_CONFIG_DIR as Claude Code ran; nothing: unset
  std::string version;                    // Claude Code's
  double read_at = 0;                     // seconds since the epoch
  std::vector<ClaudeWindow> windows;

  bool operator==(const ClaudeReading&) const = default;
};

// The readings of the file's text; a broken text or entry counts as none.
std::vector<ClaudeReading> parse_claude_readings(std::string_view text);

std::string claude_readings_json(const std::vector<ClaudeReading>& readings);

// `reading` in place of its account's earlier one, first; at most kMaxReadings.
std::vector<ClaudeReading> merged_readings(std::vector<ClaudeReading> readings, ClaudeReading reading);

// The reading of the account that ran with `config_dir`, or null.
const ClaudeReading* reading_for(const std::vector<ClaudeReading>& readings, const std::optional<std::string>& config_dir);

// The state folder, as the shell resolves it for the usage server it starts.
std::string statusline_state_directory();

// A file of the state folder and when it was last written (seconds since the epoch).
struct StateFile {
  std::string text;
  double modified = 0;
};

class StateFolder {
 public:
  explicit StateFolder(std::string path) : path_(std::move(path)) {}

  // The file when it is a regular file (never through a link) of at most kStateFileLimit bytes.
  std::optional<StateFile> read(std::string_view name) const;

  // Replaces the file whole: a private temporary file renamed over it. False when the folder is
  // not ours or a write failed.
  bool replace(std::string_view name, std::string_view text) const;

  // Records `reading` unless its account's last reading is less than kRecordInterval old; the
  // file's other accounts are kept. Runs side by side with other runs: the read and the write
  // happen under a lock on the folder, and a run that cannot have it at once skips its write.
  bool record(const ClaudeReading& reading) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qs::status
