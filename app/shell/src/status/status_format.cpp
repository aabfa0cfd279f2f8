/*
 * Renders one snapshot as text for a terminal table, Waybar, i3blocks or Polybar. The bar formats
 * share the short text built by provider_part, while the table and the tooltip share the wording
 * for resets, pace, money and unknown windows. Across them lowest_left decides whether a provider
 * has figures; one without them is shown as offline. Nothing is kept between calls, and the time
 * comes from the context, so equal input gives equal text. Escaping for a bar's markup comes after
 * the plain text is built and before any tags are added.
 */
#include "status/status_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace qs::status {

namespace {

constexpr std::string_view kSeparator = " \u00b7 ";  // a middle dot between providers

// Columns are padded by characters, not bytes: labels may hold any UTF-8.
std::size_t display_width(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "€", three bytes long,
  // counts as one.
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string pad(std::string text, std::size_t width) {
  const std::size_t have = display_width(text);
  // The comparison guards the unsigned subtraction, which would wrap to a huge count for text
  // wider than the column.
  if (have < width) text.append(width - have, ' ');
  return text;
}

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

std::string reset_text(const WindowFigures& window, Instant now) {
  // Without a reset time there is nothing to count down to; a reset time already passed reads
  // "now" through format_duration.
  if (!window.resets_at) return "not started";
  return format_duration(*window.resets_at - now);
}

// "runs out in 1h 10m" when the present burn empties the window before its reset, else the
// lead or reserve against an even pace, in the orbs' words.
std::string pace_text(const WindowFigures& window, Instant now) {
  if (!window.pace) return {};
  const Pace& pace = *window.pace;
  // A predicted run-out takes precedence over the lead or reserve, so only one of the two is ever
  // shown.
  if (pace.runs_out_at) {
    return *pace.runs_out_at <= now ? "runs out now" : "runs out in " + format_duration(*pace.runs_out_at - now);
  }
  // The clamp keeps an extreme value within what lround can return. The sign is tested after
  // rounding, so 0.4 reads "on pace", 12.6 reads "13% ahead of pace" and -8 reads "8% in reserve".
  const long delta = std::lround(std::clamp(pace.delta_pct, -1000.0, 1000.0));
  if (delta > 0) return std::to_string(delta) + "% ahead of pace";
  if (delta < 0) return std::to_string(-delta) + "% in reserve";
  return "on pace";
}

std::string offline_reason(const ProviderFigures& provider) {
  // The provider's own status text wins; the two fixed phrases only tell a provider that is there
  // without figures from one that is absent.
  if (!provider.status.empty()) return provider.status;
  return provider.present ? "no figures" : "not in the snapshot";
}

const char* ansi(Level level) {
  switch (level) {
    case Level::Critical: return "\x1b[1;31m";
    case Level::Warning: return "\x1b[33m";
    case Level::Stale: return "\x1b[33m";
    case Level::Offline: return "\x1b[2m";
    case Level::Ok: return "\x1b[32m";
  }
  return "";
}

std::string painted(const std::string& text, Level level, bool colour) {
  // Empty text stays empty, so no bare escape codes reach the output.
  if (!colour || text.empty()) return text;
  return ansi(level) + text + "\x1b[0m";
}

Level window_level(const WindowFigures& window, const Thresholds& thresholds) {
  // Both limits are exclusive, and critical must be tested first because a figure below it is
  // normally below warn too. With limits 30 and 10, 30 left is ok, 29 and 10 are warnings, and 9
  // is critical.
  const int left = percent_left(window);
  if (left < thresholds.critical) return Level::Critical;
  if (left < thresholds.warn) return Level::Warning;
  return Level::Ok;
}

// One provider's part of the bar text.
std::string provider_part(const ProviderFigures& provider, const FormatContext& context) {
  const std::string& who = context.one_provider ? provider.name : provider.mark;
  const auto left = lowest_left(provider);
  return who + " " + (left ? percent_text(*left) : "off");
}

// Polybar runs what %{A:…:} says on a click: every % of a text is doubled.
std::string polybar_escaped(std::string_view text) {
  // Polybar 3.6 (Debian 12) reads any "%{" as a tag and has no escape for it; 3.7 also reads "%%"
  // as one "%". A space after a "%" that a "{" follows is read as text by both.
  std::string out;
  // "5%{" becomes "5% {", while a "%" before anything else, or at the end, is left alone. This
  // must run on plain text only, since it would also break real colour tags.
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '{') out += ' ';
  }
  return out;
}

std::string window_name(const WindowFigures& window) { return window.label.empty() ? window.id : window.label; }

std::string money_line(const WindowFigures& window) {
  // Requires window.money to be set; money_lines checks that before calling.
  const Money& money = *window.money;
  std::string line = window_name(window) + ": " + money_text(money.spent, money.currency);
  return line + (money.limit ? " of " + money_text(*money.limit, money.currency) : " spent");
}

// Waybar (and i3blocks with markup=pango) read the text as Pango markup.
std::string markup_escaped(std::string_view text) {
  // One pass over the input means the "&" of an inserted entity is not escaped again: "<" gives
  // "&lt;", not "&amp;lt;".
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> money_lines(const ProviderFigures& provider) {
  std::vector<std::string> lines;
  // A provider shown as offline gets no money lines either, even if one of its windows carries an
  // amount.
  if (!lowest_left(provider)) return lines;
  for (const auto& window : provider.windows) {
    if (window.money) lines.push_back(money_line(window));
  }
  return lines;
}

std::optional<std::string> unknown_line(const ProviderFigures& provider) {
  if (provider.unknown.empty()) return std::nullopt;
  std::string names;
  for (const auto& name : provider.unknown) names += (names.empty() ? "" : ", ") + name;
  return provider.name + " sent windows this version does not read: " + names;
}

std::string format_duration(std::chrono::seconds span) {
  using namespace std::chrono;
  if (span <= seconds::zero()) return "now";
  if (span < minutes(1)) return "<1m";
  // Whole minutes, rounded down, then the two largest units. 4580 minutes give 3 days and 4 hours,
  // printed "3d 04h" with the other 20 minutes dropped; 125 minutes give "2h 05m".
  const long long total = duration_cast<minutes>(span).count();
  const long long days = total / (24 * 60), hours = total / 60 % 24, mins = total % 60;
  char text[32];
  if (days > 0) std::snprintf(text, sizeof text, "%lldd %02lldh", days, hours);
  else if (hours > 0) std::snprintf(text, sizeof text, "%lldh %02lldm", hours, mins);
  else std::snprintf(text, sizeof text, "%lldm", mins);
  return text;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Ok: return "";
    case Level::Warning: return "#f2c94c";
    case Level::Critical: return "#ff5c5c";
    case Level::Stale: return "#d9a05b";
    case Level::Offline: return "#8b949e";
  }
  return "";
}

std::string format_table(const Snapshot& snapshot, const FormatContext& context) {
  // The state is held outside the cells, so "STALE" or a long offline reason does not widen a
  // column.
  struct Row {
    std::array<std::string, 5> cells;
    Level left_level = Level::Ok;
    std::string state;
    Level state_level = Level::Ok;
  };
  std::vector<Row> rows;
  // The heading is an ordinary row, so it counts towards the widths; its index 0 is what keeps it
  // unpainted below.
  rows.push_back({{"PROVIDER", "WINDOW", "LEFT", "RESETS IN", "PACE"}, Level::Ok, "", Level::Ok});
  for (const auto& provider : snapshot.providers) {
    if (!lowest_left(provider)) {
      // One row stands for the whole provider, with dashes where figures would be, and its windows
      // are skipped.
      rows.push_back({{provider.name, "-", "-", "-", ""}, Level::Offline, "OFFLINE: " + offline_reason(provider),
                      Level::Offline});
      continue;
    }
    for (const auto& window : provider.windows) {
      rows.push_back({{provider.name, window_name(window),
                       percent_text(percent_left(window)), reset_text(window, context.now),
                       pace_text(window, context.now)},
                      window_level(window, context.thresholds), provider.stale ? "STALE" : "", Level::Stale});
    }
  }
  // Widths need every row, which is why the rows are collected first and written in a second pass.
  std::array<std::size_t, 5> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], display_width(row.cells[i]));
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::string line;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      // Percent left is right-aligned so the figures line up.
      std::string cell = i == 2 ? std::string(widths[i] - display_width(row.cells[i]), ' ') + row.cells[i]
                                : pad(row.cells[i], widths[i]);
      // Painted only after padding: display_width would count the characters of the escape codes
      // and push the columns out of line.
      if (r > 0 && i == 2) cell = painted(cell, row.left_level, context.colour);
      line += (i ? "  " : "") + cell;
    }
    // The state follows the padded pace column, so states line up. On rows without one, the loop
    // below strips the padding left at the end.
    if (!row.state.empty()) line += "  " + painted(row.state, row.state_level, context.colour);
    while (line.ends_with(' ')) line.pop_back();
    out += line + "\n";
  }
  for (const auto& provider : snapshot.providers) {
    // Money reads as a row of its provider, under the windows.
    for (const auto& line : money_lines(provider)) out += pad(provider.name, widths[0]) + "  " + line + "\n";
  }
  // Unlike the money lines, these also appear for a provider without figures, where an unread
  // window may be the only clue.
  for (const auto& provider : snapshot.providers) {
    if (const auto line = unknown_line(provider)) out += *line + "\n";
  }
  return out;
}

std::string compact_text(const Snapshot& snapshot, const FormatContext& context) {
  std::string text;
  for (const auto& provider : snapshot.providers) {
    text += (text.empty() ? "" : std::string(kSeparator)) + provider_part(provider, context);
  }
  // A provider without figures still adds "off", so the text is empty only when the snapshot lists
  // no provider.
  return text.empty() ? "quota offline" : text;
}

std::string tooltip_text(const Snapshot& snapshot, const FormatContext& context) {
  std::string text;
  // The newline goes between lines and not after the last, so the tooltip does not end in an empty
  // row.
  const auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  for (const auto& provider : snapshot.providers) {
    if (!lowest_left(provider)) {
      add(provider.name + ": offline (" + offline_reason(provider) + ")");
      continue;
    }
    for (const auto& window : provider.windows) {
      std::string line = provider.name + " " + window_name(window) + ": " + percent_text(percent_left(window)) +
                         " left, ";
      // The choice is made here although reset_text knows "not started" too, because the words
      // "resets in" must not come before it.
      line += window.resets_at ? "resets in " + reset_text(window, context.now) : "not started";
      if (const auto pace = pace_text(window, context.now); !pace.empty()) line += ", " + pace;
      if (provider.stale) line += " (stale)";
      add(line);
    }
  }
  for (const auto& provider : snapshot.providers) {
    for (const auto& line : money_lines(provider)) add(provider.name + " " + line);
  }
  for (const auto& provider : snapshot.providers) {
    if (const auto line = unknown_line(provider)) add(*line);
  }
  return text;
}

std::string format_waybar(const Snapshot& snapshot, const FormatContext& context) {
  const Level level = overall_level(snapshot, context.thresholds);
  // Holds the least percent left over the providers with figures: 62 and 74 give 62, and offline
  // ones are passed over.
  std::optional<int> lowest;
  for (const auto& provider : snapshot.providers) {
    if (const auto left = lowest_left(provider)) lowest = std::min(lowest.value_or(100), *left);
  }
  // Markup is escaped first and the JSON library then quotes the result, which also turns the
  // tooltip's newlines into \n and keeps the object on one line. A percentage of 0 can mean either
  // an empty window or no figures; the class tells them apart.
  nlohmann::json line = {
      {"text", markup_escaped(compact_text(snapshot, context))},
      {"tooltip", markup_escaped(tooltip_text(snapshot, context))},
      {"class", level_name(level)},
      {"percentage", lowest.value_or(0)},
      {"alt", context.one_provider && !snapshot.providers.empty() ? snapshot.providers.front().provider
                                                                   : std::string(level_name(level))},
  };
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string format_i3blocks(const Snapshot& snapshot, const FormatContext& context) {
  // Works on a copy with one_provider set, which makes provider_part use full names in the long
  // text; the short text below still follows the caller's context.
  FormatContext full = context;
  full.one_provider = true;
  std::string long_text;
  for (const auto& provider : snapshot.providers) {
    long_text += (long_text.empty() ? "" : std::string(kSeparator)) + provider_part(provider, full);
  }
  if (long_text.empty()) long_text = "quota offline";
  std::string short_text = compact_text(snapshot, context);
  // Escaped only when the block reads markup; otherwise the bar would show "&amp;" literally.
  if (context.pango) {
    long_text = markup_escaped(long_text);
    short_text = markup_escaped(short_text);
  }
  // The colour line is written even when empty, since i3blocks tells the three values apart by
  // their position.
  return long_text + "\n" + short_text + "\n" + std::string(level_colour(overall_level(snapshot, context.thresholds))) +
         "\n";
}

std::string format_polybar(const Snapshot& snapshot, const FormatContext& context) {
  std::string text;
  // Says whether the previous part ended in a tag. A critical provider followed by an ok one gives
  // "%{F#ff5c5c}C 7% %{F-}· X 74%", where the separator has given up its leading space.
  bool after_colour = false;
  for (const auto& provider : snapshot.providers) {
    // Escaping comes before the colour tags are wrapped around the part, or it would put a space
    // into "%{F" and break them.
    std::string part = polybar_escaped(provider_part(provider, context));
    // A coloured part ends "7% %{F-}": its figure's "%" is never right before the tag, where
    // Polybar 3.7 would read "%%" as an escaped "%", and the separator's space comes before the tag.
    const std::string separator = after_colour ? std::string(kSeparator).substr(1) : std::string(kSeparator);
    // Coloured by each provider's own level, so one low provider does not colour the others.
    const auto colour = level_colour(provider_level(provider, context.thresholds));
    if (!colour.empty()) part = "%{F" + std::string(colour) + "}" + part + " %{F-}";
    text += (text.empty() ? "" : separator) + part;
    after_colour = !colour.empty();
  }
  // With no figure there is no "%" before the closing tag, so the extra space used above is not
  // needed.
  if (text.empty()) text = "%{F" + std::string(level_colour(Level::Offline)) + "}quota offline%{F-}";
  return text + "\n";
}

}  // namespace qs::status
