// `quotasphere status`: the figures in a terminal or a status bar, without a window, a
// display or a lasting server.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "status/status_format.hpp"
#include "status/status_options.hpp"

namespace qs::status {

inline constexpr int kExitCriticalForI3blocks = 33;  // i3blocks shows the block as urgent

// What one snapshot (or none: no source answered) prints in the chosen output. `raw` is the
// snapshot's text as the server sent it, for --json.
std::string render(const StatusOptions& options, const std::optional<Snapshot>& snapshot, std::string_view raw,
                   const FormatContext& context);

// One line per snapshot for --watch: the bar outputs as they are, the table as the time and the bar text.
std::string render_line(const StatusOptions& options, const std::optional<Snapshot>& snapshot, std::string_view raw,
                        const FormatContext& context, std::string_view clock);

// 0 with figures, 1 without any, 33 for --i3blocks when critical.
int exit_status(const StatusOptions& options, const std::optional<Snapshot>& snapshot);

// Colour for the table: a terminal, and NO_COLOR unset or empty.
bool use_colour(bool terminal, const char* no_colour);

// The figures of a snapshot's text, narrowed to --provider; nothing when it is not ours.
std::optional<Snapshot> figures_of(std::string_view text, const StatusOptions& options);

// The whole command; `args` are the words after "status". Returns the exit status.
int run_status(std::span<const std::string_view> args);

}  // namespace qs::status
