// The tray icon as a small gauge: the lowest percent left among the ring windows of every orb,
// drawn as a ring in its stage's colour, and a tooltip with every ring window, so the panel
// answers "how much is left" with no window open. Fed with the snapshots the shell reads itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "program_preferences.hpp"
#include "status/status_snapshot.hpp"

namespace qs {

enum class GaugeStage { Ok, Low, Critical };

// Critical under the orbs' critical figure, low under the alert threshold, else ok.
GaugeStage gauge_stage(double left, double alert_threshold);

// 0xRRGGBB.
std::uint32_t stage_colour(GaugeStage stage);

// One ring window of an orb with figures.
struct RingWindow {
  std::string name;   // "Claude weekly" (the window named only where the orb has two rings), "Codex"
  double left = 0;    // percent left; 100 once its reset has passed
  bool stale = false;  // the last figures known
  bool not_started = false;
  bool reset_passed = false;
  std::optional<status::Instant> resets_at;
  std::optional<status::Instant> runs_out_at;  // ahead of now and before the reset
};

struct OrbWindows {
  std::string name;  // "Claude", "Claude (Work)"
  std::vector<RingWindow> rings;  // empty: the orb has no figures
};

// Every orb of the snapshot with the windows its rings show: the person's pick where it names
// windows the entry reports, else the server's rings where they are not the usual pair, else
// the provider's own.
std::vector<OrbWindows> ring_windows(const status::Snapshot& snapshot, const ProgramPreferences& preferences,
                                     status::Instant now);

// "40 min", "2 h 11 min", "3 days".
std::string about_text(std::chrono::seconds span);

// What the tray shows for the figures: the ring of the lowest window (whole percent, rounded
// down, so a figure under the threshold never reads as the threshold), a line per ring window,
// and attention while a live window is under the threshold. No snapshot or no figures: the
// program's own icon.
TrayStatus tray_status(const std::optional<status::Snapshot>& snapshot, const ProgramPreferences& preferences,
                       status::Instant now);

// Starts the gauge on `app`'s UI thread and answers the function that hands it each snapshot
// (nothing: the stream was lost), callable from any thread. Between snapshots it looks again
// now and then, for the countdowns and for resets that pass.
std::function<void(std::optional<status::Snapshot>)> start_tray_gauge(App& app, std::string preferences_path);

}  // namespace qs
