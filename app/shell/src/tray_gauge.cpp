/*
 * Turns a usage snapshot into the tray's tooltip, alert flag and coloured ring, and keeps them
 * current. ring_windows picks up to two windows per provider and works out what is left of each;
 * tray_status writes a line for each and lets the lowest one set the ring. start_tray_gauge holds
 * the latest snapshot and the last status shown, and works the status out again on each new
 * snapshot and on a timer, since countdowns and preferences change without new figures.
 */
#include "tray_gauge.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "providers.hpp"

namespace qs {

namespace {

using namespace std::chrono_literals;
using status::Instant;

// Soon enough that a countdown in minutes or a changed preference shows; rare enough to cost nothing.
constexpr auto kLookAgain = 10s;


// One or two distinct ids, each of a window the entry reports.
bool valid_rings(const std::vector<std::string>& ids, const std::set<std::string>& reported) {
  // The size tests come first, so ids[1] is touched only when there are two.
  if (ids.empty() || ids.size() > 2 || (ids.size() == 2 && ids[0] == ids[1])) return false;
  return std::ranges::all_of(ids, [&](const std::string& id) { return reported.contains(id); });
}

// The user's choice wins, then the server's, then the product's own table. A choice naming a
// window that is no longer reported is passed over whole, not trimmed. The table's ids are not
// checked here; ring_windows skips those the provider does not report.
std::vector<std::string> ring_ids(const status::ProviderFigures& provider, const ProgramPreferences& preferences) {
  std::set<std::string> reported;
  for (const auto& window : provider.windows) reported.insert(window.id);
  if (const auto picked = preferences.rings.find(provider.provider);
      picked != preferences.rings.end() && valid_rings(picked->second, reported)) {
    return picked->second;
  }
  // The usual pair is what every server sends when its source knows no better.
  const bool usual = provider.rings == std::vector<std::string>{"primary", "secondary"};
  if (!usual && valid_rings(provider.rings, reported)) return provider.rings;
  std::vector<std::string> own;
  if (const ProviderRow* row = find_provider(provider.provider)) {
    for (const auto id : row->rings) {
      if (!id.empty()) own.emplace_back(id);
    }
  }
  return own;
}

// The contract's word for the window ("weekly"), else the server's label.
std::string window_name(const ProviderRow* row, const status::WindowFigures& window) {
  if (row) {
    for (const auto& named : row->windows) {
      if (named.id == window.id && !named.short_name.empty()) return std::string(named.short_name);
    }
  }
  return window.label.empty() ? window.id : window.label;
}

// Rounded down so that the text never promises more than is left: 14.9 gives "14 %". The clamp
// covers use above 100, which makes the remainder negative.
std::string shown_percent(double left) {
  return std::to_string(static_cast<int>(std::floor(std::clamp(left, 0.0, 100.0)))) + " %";
}

std::string window_line(const RingWindow& window, bool warn_run_out, Instant now) {
  std::string line = window.name + " " + shown_percent(window.left) + " · ";
  if (window.reset_passed) {
    line += "reset";
  } else if (window.not_started || !window.resets_at) {
    line += "not started";
  } else {
    line += about_text(*window.resets_at - now);
  }
  if (warn_run_out && window.runs_out_at) line += " · runs out in " + about_text(*window.runs_out_at - now);
  if (window.stale) line += " · last known";
  return line;
}

}  // namespace

// The critical limit is tested first, so it holds even when the user's alert threshold is set
// below it.
GaugeStage gauge_stage(double left, double alert_threshold) {
  if (left < kCriticalBelow) return GaugeStage::Critical;
  if (left < alert_threshold) return GaugeStage::Low;
  return GaugeStage::Ok;
}

std::uint32_t stage_colour(GaugeStage stage) {
  // The pages' own reds, ambers and greens (their pace marks).
  switch (stage) {
    case GaugeStage::Ok: return 0x4ade80;
    case GaugeStage::Low: return 0xfacc15;
    case GaugeStage::Critical: return 0xf43f5e;
  }
  // Reached only by a value outside the enumerators.
  return 0x4ade80;
}

// A provider that is unavailable or has no matching window still gets an entry, with no rings, so
// that tray_status can name it as having no figures.
std::vector<OrbWindows> ring_windows(const status::Snapshot& snapshot, const ProgramPreferences& preferences,
                                     Instant now) {
  std::vector<OrbWindows> orbs;
  for (const auto& provider : snapshot.providers) {
    const ProviderRow* row = find_provider(provider.provider);
    OrbWindows orb{row ? std::string(row->name) : provider.name, {}};
    if (!provider.account.empty()) orb.name += " (" + provider.account + ")";
    if (provider.available) {
      const auto ids = ring_ids(provider, preferences);
      for (const auto& id : ids) {
        const auto found = std::ranges::find(provider.windows, id, &status::WindowFigures::id);
        if (found == provider.windows.end()) continue;
        RingWindow ring;
        // Decided by the number of ids chosen, not of windows found, so a ring whose partner is
        // missing still carries its window's name.
        if (ids.size() > 1) ring.name = orb.name + " " + window_name(row, *found);
        else ring.name = orb.name;
        ring.stale = provider.stale;
        ring.resets_at = found->resets_at;
        ring.not_started = !found->resets_at;
        // A window whose reset has passed is full again, whatever its last figures said.
        ring.reset_passed = found->resets_at && *found->resets_at <= now;
        ring.left = ring.reset_passed ? 100.0 : 100.0 - found->used_pct;
        // A forecast counts only if it lies ahead and comes before the reset; one after the reset
        // would never come true, because the window fills up first.
        if (found->pace && found->pace->runs_out_at && *found->pace->runs_out_at > now && !ring.reset_passed &&
            (!found->resets_at || *found->pace->runs_out_at < *found->resets_at)) {
          ring.runs_out_at = found->pace->runs_out_at;
        }
        orb.rings.push_back(std::move(ring));
      }
    }
    orbs.push_back(std::move(orb));
  }
  return orbs;
}

// Minutes are rounded and never fall below one, so 20 seconds or a span already past reads "1
// min". 5400 seconds give "1 h 30 min". Days start at 48 hours and are rounded as well: 60 hours
// are 2.5 days and read "3 days".
std::string about_text(std::chrono::seconds span) {
  const auto minutes = std::max<long long>(1, std::llround(static_cast<double>(span.count()) / 60.0));
  if (minutes < 60) return std::to_string(minutes) + " min";
  if (minutes < 48 * 60) {
    const auto hours = minutes / 60, rest = minutes % 60;
    return std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : "");
  }
  return std::to_string(std::llround(static_cast<double>(minutes) / 1440.0)) + " days";
}

TrayStatus tray_status(const std::optional<status::Snapshot>& snapshot, const ProgramPreferences& preferences,
                       Instant now) {
  const TrayStatus no_figures{std::string(kProductName) + ": no usage figures", false, std::nullopt};
  if (!snapshot) return no_figures;
  std::vector<std::string> lines;
  std::optional<double> lowest;
  bool alert = false;
  for (const auto& orb : ring_windows(*snapshot, preferences, now)) {
    if (orb.rings.empty()) lines.push_back(orb.name + ": no figures");
    for (const auto& ring : orb.rings) {
      lines.push_back(window_line(ring, preferences.warn_run_out, now));
      // Last known figures count towards the ring's lowest value, but on the next line they cannot
      // raise the alert.
      if (!lowest || ring.left < *lowest) lowest = ring.left;
      alert = alert || (!ring.stale && ring.left < preferences.alert_threshold);
    }
  }
  // Without a single ring the separate "no figures" lines are dropped for the one general text.
  if (!lowest) return no_figures;
  std::string tooltip;
  for (const auto& line : lines) tooltip += (tooltip.empty() ? "" : "\n") + line;
  // With the colour change off the ring keeps the calm colour and never asks for attention.
  const GaugeStage stage = preferences.tray_colour ? gauge_stage(*lowest, preferences.alert_threshold) : GaugeStage::Ok;
  // Rounded down like the tooltip's percentages, so both show the same number.
  const int percent = static_cast<int>(std::floor(std::clamp(*lowest, 0.0, 100.0)));
  return {tooltip, preferences.tray_colour && alert, TrayRing{percent, stage_colour(stage)}};
}

// The returned function and the timer share one Gauge, and both touch it only inside callbacks
// given to `app.after`. `app` is held by reference and must outlive them.
std::function<void(std::optional<status::Snapshot>)> start_tray_gauge(App& app, std::string preferences_path) {
  struct Gauge {
    std::string preferences_path;
    std::optional<status::Snapshot> snapshot;
    std::optional<TrayStatus> shown;
    // Hands the tray only what changed: the ring carries whole percents, so a figure that moves
    // within one percent and keeps its stage draws nothing.
    void show(App& app) {
      const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
      // Preferences are read afresh each time, so a change shows at the next look, without a new
      // snapshot.
      TrayStatus next = tray_status(snapshot, read_program_preferences(preferences_path), now);
      if (shown == next) return;
      shown = next;
      app.set_tray_status(next);
    }
  };
  auto gauge = std::make_shared<Gauge>(Gauge{std::move(preferences_path), std::nullopt, std::nullopt});
  auto look = std::make_shared<std::function<void()>>();
  *look = [&app, gauge, weak = std::weak_ptr(look)] {
    // With no snapshot there is nothing to count down, so the tray keeps what it last showed.
    if (gauge->snapshot) gauge->show(app);
    // The function refers to itself weakly, since a strong reference would form a cycle that is
    // never freed. The returned function keeps it alive; once the last copy of that is gone, the
    // lock fails and the timer stops.
    if (const auto again = weak.lock()) app.after(kLookAgain, *again);
  };
  app.after(kLookAgain, *look);
  return [&app, gauge, look](std::optional<status::Snapshot> snapshot) {
    // An empty snapshot is stored and shown too, which turns the tray to its text for no figures.
    app.after(0ms, [&app, gauge, snapshot = std::move(snapshot)]() mutable {
      gauge->snapshot = std::move(snapshot);
      gauge->show(app);
    });
  };
}

}  // namespace qs
