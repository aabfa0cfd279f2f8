// Each output of `quotasphere status`, as text, from the figures and the time now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "status/status_snapshot.hpp"

namespace qs::status {

struct FormatContext {
  Thresholds thresholds;
  Instant now;
  bool colour = false;  // ANSI colour in the table: only on a terminal, never with NO_COLOR
  bool one_provider = false;  // --provider: the bar texts name it in full
  bool pango = false;         // i3blocks reads the block's text as Pango markup (its markup=pango)
};

// Money spent beyond the plan, a line per window that has it: "Extra usage: €217.30 of €300.00".
std::vector<std::string> money_lines(const ProviderFigures& provider);

// "Claude sent windows this version does not read: …" when the server could not place some.
std::optional<std::string> unknown_line(const ProviderFigures& provider);

// "2h 05m", "3d 04h", "42m", "<1m"; "now" once passed.
std::string format_duration(std::chrono::seconds span);

// One line per window: provider, window, percent left, resets in, pace, and STALE or OFFLINE.
std::string format_table(const Snapshot& snapshot, const FormatContext& context);

// The bar text: "C 62% · X 74% · A off", or "Claude 62%" for one provider.
std::string compact_text(const Snapshot& snapshot, const FormatContext& context);

// Every window with its reset and pace, one line each.
std::string tooltip_text(const Snapshot& snapshot, const FormatContext& context);

// One line of Waybar custom-module JSON: text, tooltip, class, percentage, alt.
std::string format_waybar(const Snapshot& snapshot, const FormatContext& context);

// i3blocks' three lines: full text, short text, colour (empty: the bar's own).
std::string format_i3blocks(const Snapshot& snapshot, const FormatContext& context);

// One line with Polybar's %{F#rrggbb} colour tags on the providers that are not ok.
std::string format_polybar(const Snapshot& snapshot, const FormatContext& context);

// The colour of a level in the bars; empty for ok.
std::string_view level_colour(Level level);

}  // namespace qs::status
