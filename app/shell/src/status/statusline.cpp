/*
 * Builds the single line that Claude Code shows as its status line. parse_statusline_options turns
 * the command's words into options, parse_statusline_input takes the model, version and rate-limit
 * windows from Claude Code's JSON, and format_statusline joins these with the other providers'
 * figures. Percentages travel as percent used but are graded on percent left. The present time is
 * a parameter, and a window whose reset has passed by then counts as unused.
 */
#include "status/statusline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "providers.hpp"
#include "status/status_format.hpp"
#include "status/status_options.hpp"
#include "unicode_text.hpp"

namespace qs::status {

namespace {

constexpr std::string_view kSeparator = " \u00b7 ";
constexpr std::string_view kReset = "\u21bb";  // a clockwise arrow: resets in
constexpr std::size_t kModelLimit = 40;        // code points of the model's name shown
constexpr std::string_view kClaude = "claude";

// Claude Code's names of the windows it knows, as the line shows them.
struct WindowLabel {
  std::string_view name;
  std::string_view label;
};
// A name missing from this table still gets a label, by the prefix rules in window_short_label.
constexpr WindowLabel kWindowLabels[] = {
    {"five_hour", "5h"},
    {"seven_day", "7d"},
    {"seven_day_opus", "7d Opus"},
    {"seven_day_sonnet", "7d Sonnet"},
    {"seven_day_oauth_apps", "7d apps"},
};

// A key Claude Code could have made: lower-case letters, digits and underscores.
bool is_window_name(std::string_view name) {
  // Used both for the JSON's keys and for the names given to --windows. Since window names end up
  // in the printed line, this keeps spaces, control characters and overlong names out of it.
  return !name.empty() && name.size() <= 64 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<double> finite_number(const nlohmann::ordered_json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// A window needs a valid name and a finite percentage, else it is left out. A missing or unusable
// resets_at costs it just the countdown.
std::optional<ClaudeWindow> read_window(const std::string& name, const nlohmann::ordered_json& value) {
  if (!is_window_name(name) || !value.is_object()) return std::nullopt;
  const auto used = value.find("used_percentage");
  if (used == value.end()) return std::nullopt;
  const auto percent = finite_number(*used);
  if (!percent) return std::nullopt;
  ClaudeWindow window{name, *percent, std::nullopt};
  if (const auto resets = value.find("resets_at"); resets != value.end()) {
    // Seconds since the epoch; anything else is as good as no reset instant.
    if (const auto seconds = finite_number(*resets); seconds && *seconds >= 0 && *seconds < 1e11) {
      // The range test before this keeps the conversion to a whole number defined; a fraction of a
      // second is cut off.
      window.resets_at = Instant(std::chrono::seconds(static_cast<long long>(*seconds)));
    }
  }
  return window;
}

std::string text_of(const nlohmann::ordered_json& object, const char* key, std::size_t limit) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? printable_text(it->get_ref<const std::string&>(), limit) : std::string();
}

const char* ansi(Level level) {
  switch (level) {
    case Level::Critical: return "\x1b[1;31m";
    case Level::Warning: return "\x1b[33m";
    case Level::Ok: return "\x1b[32m";
    case Level::Stale:
    case Level::Offline: return "\x1b[2m";
  }
  return "";
}

// The closing code ends the colour with the text, so the separator and the next part are printed
// plain.
std::string painted(const std::string& text, Level level, bool colour) {
  return colour ? ansi(level) + text + "\x1b[0m" : text;
}

// Strictly below, as in provider_level: with the default thresholds 90% used leaves 10, which is a
// warning and not yet critical.
Level level_of_left(int left, const Thresholds& thresholds) {
  if (left < thresholds.critical) return Level::Critical;
  if (left < thresholds.warn) return Level::Warning;
  return Level::Ok;
}

// Percent used of a window as shown: a passed reset means a fresh, unused window.
int used_now(const ClaudeWindow& window, Instant now) {
  // A reset falling exactly on `now` has passed, which matches the countdown's test for a reset
  // later than `now`.
  if (window.resets_at && *window.resets_at <= now) return 0;
  return static_cast<int>(std::lround(std::clamp(window.used_pct, 0.0, 100.0)));
}

// `used` is percent used in either mode, and --left turns 65 into 35 here. The level comes from
// the caller, so switching the mode does not change the colour.
std::string figure(int used, const StatuslineOptions& options, Level level) {
  return painted(std::to_string(options.left ? 100 - used : used) + "%", level, options.colour);
}

// Named windows come in the order of the options, and a name the input lacks is skipped. With
// all_windows the input's own order stands.
std::vector<ClaudeWindow> chosen_windows(const StatuslineOptions& options, const std::vector<ClaudeWindow>& windows) {
  if (options.all_windows) return windows;
  std::vector<ClaudeWindow> chosen;
  for (const auto& name : options.windows) {
    const auto it = std::ranges::find(windows, name, &ClaudeWindow::name);
    if (it != windows.end()) chosen.push_back(*it);
  }
  return chosen;
}

std::vector<std::string> claude_parts(const StatuslineOptions& options, const ClaudeFigures& claude, Instant now) {
  std::vector<std::string> parts;
  bool countdown_shown = false;
  for (const auto& window : chosen_windows(options, claude.windows)) {
    const int used = used_now(window, now);
    std::string part = window_short_label(window.name) + " " +
                       figure(used, options, level_of_left(100 - used, options.thresholds));
    // One countdown, on the first window that has one: the line stays short.
    if (!countdown_shown && window.resets_at && *window.resets_at > now) {
      part += " " + std::string(kReset) + format_reset_countdown(*window.resets_at - now);
      countdown_shown = true;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<std::string> other_parts(const StatuslineOptions& options, const OtherFigures& others, Instant now) {
  std::vector<std::string> parts;
  for (const auto& id : options.providers) {
    // The provider's default login: its first entry (further accounts follow the three).
    const auto it = std::ranges::find(others.snapshot.providers, id, &ProviderFigures::provider);
    if (it == others.snapshot.providers.end()) continue;
    // A copy, so that windows whose reset has passed can be set to unused before lowest_left looks
    // at them, without changing the caller's snapshot.
    ProviderFigures provider = *it;
    for (auto& window : provider.windows) {
      if (window.resets_at && *window.resets_at <= now) window.used_pct = 0;
    }
    const auto left = lowest_left(provider);
    // A provider without figures is left out of the line rather than shown as offline.
    if (!left) continue;
    // Age wins over the thresholds here, unlike in provider_level: old figures are dimmed however
    // low they are.
    const Level level = others.age || provider.stale ? Level::Stale : provider_level(provider, options.thresholds);
    parts.push_back(provider.name + " " + figure(100 - *left, options, level));
  }
  return parts;
}

// The age holds for the whole group, so it is written once, after the group's last part. An empty
// group gets no mark, which would otherwise stand alone.
void mark_age(std::vector<std::string>& parts, std::optional<std::chrono::seconds> age, bool colour) {
  if (parts.empty() || !age) return;
  parts.back() += " " + painted(age_mark(*age), Level::Stale, colour);
}

// Empty items are dropped: "a,,b," gives a and b, and an empty text gives an empty list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// Each name has its comma in front, so the result can follow "model,claude" directly in the usage
// and error texts.
std::string other_provider_names() {
  std::string names;
  for (const auto& row : provider_rows()) {
    if (row.id != kClaude) names += "," + std::string(row.id);
  }
  return names;
}

}  // namespace

std::optional<StatuslineInput> parse_statusline_input(std::string_view text) {
  if (text.size() > kStatuslineInputLimit) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value instead of throwing. The
  // ordered type keeps the keys as written, and that becomes the order of input.windows.
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // From here on nothing fails: a missing or mistyped field leaves its part of the input empty.
  StatuslineInput input;
  if (const auto model = json.find("model"); model != json.end() && model->is_object()) {
    input.model = text_of(*model, "display_name", kModelLimit);
  }
  input.version = text_of(json, "version", 32);
  if (const auto limits = json.find("rate_limits"); limits != json.end() && limits->is_object()) {
    for (const auto& [name, value] : limits->items()) {
      if (auto window = read_window(name, value)) input.windows.push_back(std::move(*window));
    }
  }
  return input;
}

std::string window_short_label(std::string_view name) {
  for (const auto& known : kWindowLabels) {
    if (known.name == name) return std::string(known.label);
  }
  std::string label(name);
  // For names the table lacks: "seven_day_new_model" becomes "7d new_model", and the replacement
  // below makes it "7d new model". Without a known prefix just the underscores change.
  for (const auto& [prefix, shown] : {std::pair{"seven_day_", "7d "}, std::pair{"five_hour_", "5h "}}) {
    if (label.starts_with(prefix)) label = shown + label.substr(std::string_view(prefix).size());
  }
  std::ranges::replace(label, '_', ' ');
  return label;
}

std::string format_reset_countdown(std::chrono::seconds left) {
  using namespace std::chrono;
  // Whole minutes, rounded down, and never negative. 125 minutes print as "2:05"; from 24 hours on
  // days and hours are shown, so 1560 minutes print as "1d02h".
  const long long minutes_left = std::max<long long>(0, duration_cast<minutes>(left).count());
  char text[32];
  if (minutes_left < 24 * 60) {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes_left / 60, minutes_left % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", minutes_left / (24 * 60), minutes_left / 60 % 24);
  }
  return text;
}

std::string age_mark(std::chrono::seconds age) {
  return "(" + (age < std::chrono::minutes(1) ? std::string("<1m") : format_duration(age)) + " ago)";
}

// Built on the first call, because the provider names come from the rows; the reference stays
// valid afterwards.
const std::string& statusline_usage() {
  static const std::string usage =
      "usage: quotasphere statusline [--show LIST] [--windows LIST|all] [--left] [--no-color]\n"
      "                              [--warn N] [--critical N]\n"
      "For Claude Code's statusLine command: reads its JSON on standard input and prints one line.\n"
      "  --show LIST     what to show, in order: model,claude" + other_provider_names() + " (all by default)\n"
      "  --windows LIST  Claude's windows: five_hour,seven_day (default), seven_day_sonnet, ... or all\n"
      "  --left          percent left rather than percent used\n"
      "  --no-color      no ANSI colours (also when NO_COLOR is set)\n"
      "  --warn N        percent left below which a figure is a warning (default 30)\n"
      "  --critical N    percent left below which it is critical (default 10)\n";
  return usage;
}

// Words are handled from left to right: the first bad one ends the parse with its message, and a
// repeated option replaces its earlier value.
ParsedStatuslineOptions parse_statusline_options(std::span<const std::string_view> args) {
  StatuslineOptions options;
  const auto fail = [](std::string message) { return ParsedStatuslineOptions{std::nullopt, "quotasphere statusline: " + message}; };
  OptionWords words(args);
  while (words.next()) {
    const std::string_view word = words.name();
    // Called just in the branches that take a value, because value() may consume the next word;
    // calling it for --left would swallow the option after it.
    const auto value = [&] { return words.value(); };
    if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--no-color") {
      options.colour = false;
    } else if (word == "--left") {
      options.left = true;
    } else if (word == "--show") {
      const auto list = value();
      if (!list) return fail("--show needs a list");
      // The list replaces the defaults instead of adding to them, so what it does not name is
      // switched off. Providers keep the order of the list.
      options.model = options.claude = false;
      options.providers.clear();
      for (const auto& item : split_list(*list)) {
        if (item == "model") options.model = true;
        else if (item == kClaude) options.claude = true;
        else if (find_provider(item)) options.providers.push_back(item);
        else return fail("--show takes model,claude" + other_provider_names() + ", not " + item);
      }
    } else if (word == "--windows") {
      const auto list = value();
      if (!list) return fail("--windows needs a list");
      options.all_windows = *list == "all";
      // Drops the default names as well, so that the list alone decides.
      options.windows.clear();
      if (!options.all_windows) {
        for (const auto& item : split_list(*list)) {
          if (!is_window_name(item)) return fail("--windows takes names such as five_hour,seven_day, or all");
          options.windows.push_back(item);
        }
      }
    } else if (word == "--warn" || word == "--critical") {
      const auto text = value();
      // A missing value and one that is not a percentage end in the same message.
      const auto number = text ? parse_percent(*text) : std::nullopt;
      if (!number) return fail(std::string(word) + " needs a whole number from 0 to 100");
      (word == "--warn" ? options.thresholds.warn : options.thresholds.critical) = *number;
    } else {
      return fail("unknown option " + std::string(word) + " (--help lists them)");
    }
  }
  return {options, {}};
}

// Each group gets its own age mark before the groups are joined, since Claude's figures and the
// others' can differ in age. With nothing to show the line is empty.
std::string format_statusline(const StatuslineOptions& options, std::string_view model, const ClaudeFigures& claude,
                              const std::optional<OtherFigures>& others, Instant now) {
  std::vector<std::string> parts;
  if (options.model && !model.empty()) parts.emplace_back(model);
  if (options.claude) {
    auto windows = claude_parts(options, claude, now);
    mark_age(windows, claude.age, options.colour);
    parts.insert(parts.end(), windows.begin(), windows.end());
  }
  if (others) {
    auto figures = other_parts(options, *others, now);
    mark_age(figures, others->age, options.colour);
    parts.insert(parts.end(), figures.begin(), figures.end());
  }
  std::string line;
  // The separator goes before a part once the line has text, so it neither leads nor trails.
  for (const auto& part : parts) line += (line.empty() ? "" : std::string(kSeparator)) + part;
  return line;
}

}  // namespace qs::status
