// The tray's gauge: which figure it shows (the lowest ring window of every orb), its stage and
// colour, the tooltip's lines, and that it hands the tray a new ring only when the shown whole
// percent or the stage changes.
#include "tray_gauge.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
using status::Instant;

// A fixed moment, 10:00 UTC on 15 January 2027, which every reset below is set relative to, so the
// durations in the tooltips come out the same on each run.
const Instant kNow = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::sys_days{2027y / 1 / 15} + 10h);

// The count goes straight into a time_t, so Instant has to tick in whole seconds since the Unix
// epoch. gmtime_r keeps the trailing Z true whatever time zone the test machine is in.
std::string iso(Instant at) {
  const std::time_t seconds = at.time_since_epoch().count();
  std::tm fields{};
  ::gmtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%FT%TZ", &fields);
  return text;
}

// The figure is the share used, while the tray shows the share left: 38 here reads as 62 %.
// Without a reset time the field is null rather than absent, which the tooltip words as "not
// started".
Json window(const std::string& id, const std::string& label, double used, std::optional<Instant> resets = std::nullopt) {
  return {{"id", id}, {"label", label}, {"used_pct", used}, {"resets_at", resets ? Json(iso(*resets)) : Json(nullptr)}};
}

// Both rings are named even if only one window is given; the Work account below relies on that.
// Keys in extra replace the defaults of the same name, since update overwrites at the top level.
Json entry(std::vector<Json> windows, Json extra = Json::object()) {
  Json e = {{"windows", windows}, {"rings", {"primary", "secondary"}}, {"available", true}};
  e.update(extra);
  return e;
}

// Claude 62 % and 80 % left, Codex 74 % with a weekly window beyond its one ring, Antigravity offline.
Json usual_snapshot() {
  // The server's name has to be kServerName for the figures to count, as
  // NoFiguresShowTheProgramsOwnIcon shows by changing it.
  return {{"server", {{"name", std::string(kServerName)}}},
          {"claude", entry({window("primary", "5-hour", 38, kNow + 2h + 11min), window("secondary", "Weekly", 20, kNow + 72h)})},
          {"codex", entry({window("primary", "5-hour", 26, kNow + 63min), window("secondary", "Weekly", 96, kNow + 100h)})},
          {"antigravity", {{"available", false}, {"status", "not running"}}}};
}

// Goes through read_snapshot as well, so each case covers the parsing of the JSON along with the
// gauge. The time is passed in, never read from a clock.
TrayStatus status_of(const Json& snapshot, const ProgramPreferences& preferences = {}) {
  return tray_status(status::read_snapshot(snapshot), preferences, kNow);
}

TEST(TrayGauge, ShowsTheLowestRingWindowAndListsEveryOne) {
  const TrayStatus shown = status_of(usual_snapshot());
  // Codex's weekly window (4 % left) is not one of its rings: the lowest ring is Claude's 5-hour.
  ASSERT_TRUE(shown.ring);
  EXPECT_EQ(*shown.ring, (TrayRing{62, stage_colour(GaugeStage::Ok)}));
  EXPECT_EQ(shown.tooltip,
            "Claude 5-hour 62 % · 2 h 11 min\n"
            "Claude weekly 80 % · 3 days\n"
            "Codex 74 % · 1 h 3 min\n"
            "Antigravity: no figures");
  EXPECT_FALSE(shown.alert);
}

TEST(TrayGauge, StageFollowsTheFigureAndTheThreshold) {
  // Each case sets Codex's 5-hour window, and its figure has to stay below Claude's 62 % to be the
  // one the ring shows. The threshold is exclusive: 80.0 used leaves exactly 20 and is Ok, 80.1
  // leaves 19.9 and is Low. Low moves with the threshold (34.5 left under 35), but Critical does
  // not: 8 left with a threshold of 5 is Critical without an alert. Use beyond 100 counts as 0
  // left.
  struct Case {
    double used;
    double threshold;
    int percent;
    GaugeStage stage;
    bool alert;
  };
  // The percent is rounded down, the stage read from the figure itself: 9.6 % left is critical.
  for (const Case& c : {Case{80.0, 20, 20, GaugeStage::Ok, false}, Case{80.1, 20, 19, GaugeStage::Low, true},
                        Case{90.0, 20, 10, GaugeStage::Low, true}, Case{90.4, 20, 9, GaugeStage::Critical, true},
                        Case{100, 20, 0, GaugeStage::Critical, true}, Case{130, 20, 0, GaugeStage::Critical, true},
                        Case{65.5, 35, 34, GaugeStage::Low, true}, Case{92, 5, 8, GaugeStage::Critical, false}}) {
    Json snapshot = usual_snapshot();
    snapshot["codex"]["windows"][0]["used_pct"] = c.used;
    ProgramPreferences preferences;
    preferences.alert_threshold = c.threshold;
    const TrayStatus shown = status_of(snapshot, preferences);
    ASSERT_TRUE(shown.ring) << c.used;
    EXPECT_EQ(*shown.ring, (TrayRing{c.percent, stage_colour(c.stage)})) << c.used << " at " << c.threshold;
    EXPECT_EQ(shown.alert, c.alert) << c.used << " at " << c.threshold;
  }
  // The ring carries a colour and no stage, so the comparisons above can tell neighbouring stages
  // apart only if their colours differ.
  EXPECT_NE(stage_colour(GaugeStage::Ok), stage_colour(GaugeStage::Low));
  EXPECT_NE(stage_colour(GaugeStage::Low), stage_colour(GaugeStage::Critical));
}

TEST(TrayGauge, TheRingsArePickedAsTheOrbsPickThem) {
  struct Case {
    const char* why;
    // Edits the server's snapshot or the person's preferences, whichever the case is about.
    std::function<void(Json&, ProgramPreferences&)> change;
    int percent;
    // May hold two tooltip lines joined by a newline, for an entry that shows two rings.
    std::string line;
  };
  // With one ring the line leaves out the window's name ("Codex 4 %"); with two, each line names
  // its own. Codex's weekly window is 96 used, so wherever it becomes a ring the lowest figure
  // drops from 62 to 4. Where the pick is unknown, Codex stays at 74 and Claude's 62 remains
  // lowest.
  const std::vector<Case> cases = {
      {"the person picks Codex's weekly window",
       [](Json&, ProgramPreferences& p) { p.rings["codex"] = {"secondary"}; }, 4, "Codex 4 % · 4 days"},
      {"a pick of a window the entry lacks counts as none",
       [](Json&, ProgramPreferences& p) { p.rings["codex"] = {"tertiary"}; }, 62, "Codex 74 % · 1 h 3 min"},
      {"the server names other rings than the usual pair",
       [](Json& s, ProgramPreferences&) { s["codex"]["rings"] = {"secondary", "primary"}; }, 4,
       "Codex weekly 4 % · 4 days\nCodex 5-hour 74 % · 1 h 3 min"},
      {"a window the contract does not word reads by the server's label",
       [](Json& s, ProgramPreferences&) {
         s["claude"]["windows"].push_back(window("seven_day_opus", "Weekly Opus", 99, kNow + 100h));
         s["claude"]["rings"] = {"seven_day_opus", "primary"};
       },
       1, "Claude Weekly Opus 1 % · 4 days\nClaude 5-hour 62 % · 2 h 11 min"},
      {"an older server's flat fields",
       [](Json& s, ProgramPreferences&) { s["codex"] = {{"rate_limit_pct", 91}, {"resetsAt", iso(kNow + 5min)}}; }, 9,
       "Codex 9 % · 5 min"},
  };
  for (const Case& c : cases) {
    Json snapshot = usual_snapshot();
    ProgramPreferences preferences;
    c.change(snapshot, preferences);
    const TrayStatus shown = status_of(snapshot, preferences);
    ASSERT_TRUE(shown.ring) << c.why;
    EXPECT_EQ(shown.ring->percent, c.percent) << c.why;
    // Newlines around both strings make this a match of whole lines, so a line with something
    // before or after the expected text does not pass.
    EXPECT_NE(("\n" + shown.tooltip + "\n").find("\n" + c.line + "\n"), std::string::npos) << c.why << ":\n"
                                                                                          << shown.tooltip;
  }
}

TEST(TrayGauge, WindowsReadAsTheirFiguresSay) {
  Json snapshot = usual_snapshot();
  // The reset lies a minute before kNow, so the 97 used no longer counts and the window reads 100
  // %.
  snapshot["claude"]["windows"] = {window("primary", "5-hour", 97, kNow - 1min),
                                   window("secondary", "Weekly", 50, kNow + 72h)};
  // Pace is keyed by window id. The run-out in 40 minutes comes well before the weekly reset in 72
  // hours.
  snapshot["claude"]["pace"] = {{"secondary", {{"delta_pct", 30}, {"runs_out_at", iso(kNow + 40min)}}}};
  snapshot["codex"]["stale"] = true;
  snapshot["codex"]["windows"][0]["used_pct"] = 95;
  // Only the 5-hour window is given, though the entry still names two rings.
  snapshot["accounts"] = {entry({window("primary", "5-hour", 10)}, {{"provider", "claude"}, {"label", "Work"}})};
  ProgramPreferences preferences;
  const TrayStatus shown = status_of(snapshot, preferences);
  // A passed reset is full again; a stale figure is shown and said, but asks for no attention; a
  // ring whose window the entry lacks (the account's weekly) has no line.
  EXPECT_EQ(shown.tooltip,
            "Claude 5-hour 100 % · reset\n"
            "Claude weekly 50 % · 3 days · runs out in 40 min\n"
            "Codex 5 % · 1 h 3 min · last known\n"
            "Antigravity: no figures\n"
            "Claude (Work) 5-hour 90 % · not started");
  EXPECT_EQ(*shown.ring, (TrayRing{5, stage_colour(GaugeStage::Critical)}));
  EXPECT_FALSE(shown.alert);

  // Turning off the colour changes neither the figure nor which window is shown: the ring stays at
  // 5 but takes the Ok colour.
  preferences.warn_run_out = false;
  preferences.tray_colour = false;
  const TrayStatus quiet = status_of(snapshot, preferences);
  EXPECT_EQ(quiet.tooltip.find("runs out"), std::string::npos);
  EXPECT_EQ(*quiet.ring, (TrayRing{5, stage_colour(GaugeStage::Ok)}));
}

TEST(TrayGauge, NoFiguresShowTheProgramsOwnIcon) {
  // Antigravity is already unavailable in the usual snapshot, so these two leave no provider with
  // figures. The foreign snapshot keeps all its figures and differs only in the server's name.
  Json offline = usual_snapshot();
  for (const char* provider : {"claude", "codex"}) offline[provider]["available"] = false;
  Json foreign = usual_snapshot();
  foreign["server"]["name"] = "someone-else";
  for (const auto& snapshot : {offline, foreign}) {
    const TrayStatus shown = status_of(snapshot);
    EXPECT_FALSE(shown.ring);
    EXPECT_EQ(shown.tooltip, std::string(kProductName) + ": no usage figures");
    EXPECT_FALSE(shown.alert);
  }
}

TEST(TrayGauge, AboutText) {
  // Under a minute, and even below zero, reads as 1 min; zero minutes are dropped after whole
  // hours. Hours run up to 47 h 59 min, then whole days rounded down: 100 h is 4 days and 4 hours,
  // so "4 days".
  for (const auto& [span, text] : std::vector<std::pair<std::chrono::seconds, std::string>>{
           {10s, "1 min"}, {-30s, "1 min"}, {40min, "40 min"}, {60min, "1 h"}, {2h + 11min, "2 h 11 min"},
           {47h + 59min, "47 h 59 min"}, {48h, "2 days"}, {100h, "4 days"}}) {
    EXPECT_EQ(about_text(span), text) << span.count();
  }
}

TEST(TrayGauge, HandsTheTrayANewRingOnlyForAWholePercentOrAStage) {
  TempDir dir;
  FakeApp app;
  // The directory and the app are declared before the feed, so they outlive it.
  const auto feed = start_tray_gauge(app, (dir.path() / "preferences.json").string());
  const auto run_posted = [&app] {
    // The list is taken out first because an action may set new timers, which would upset a loop
    // over app.timers itself. Only timers without delay run; later ones are put back, and new ones
    // wait for the next call.
    auto timers = std::move(app.timers);
    app.timers.clear();
    for (auto& timer : timers) {
      if (timer.delay == 0ms) timer.action();
      else app.timers.push_back(std::move(timer));
    }
  };
  // What is left is 62.4, 62.1, 62.0, 61.9, 61.4, 19.8, 9.6 and 9.4, so eight snapshots give only
  // four different rings: 62, 61, 19 and 9. Codex's 74 % is never the lowest.
  for (const double used : {37.6, 37.9, 38.0, 38.1, 38.6, 80.2, 90.4, 90.6}) {
    Json snapshot = usual_snapshot();
    snapshot["claude"]["windows"] = {window("primary", "5-hour", used)};
    snapshot["claude"]["rings"] = {"primary"};
    feed(status::read_snapshot(snapshot));
    run_posted();
  }
  // No snapshot at all takes the ring away, which is the empty last element expected below.
  feed(std::nullopt);
  run_posted();
  std::vector<std::optional<TrayRing>> rings;
  for (const auto& status : app.tray_statuses) rings.push_back(status.ring);
  EXPECT_EQ(rings, (std::vector<std::optional<TrayRing>>{TrayRing{62, stage_colour(GaugeStage::Ok)},
                                                           TrayRing{61, stage_colour(GaugeStage::Ok)},
                                                           TrayRing{19, stage_colour(GaugeStage::Low)},
                                                           TrayRing{9, stage_colour(GaugeStage::Critical)},
                                                           std::nullopt}));
  // It looks again between snapshots, and keeps doing so.
  ASSERT_EQ(app.timers.size(), 1u);
  // The timer is moved out and the list emptied before the call, so the one found afterwards can
  // only have been set by the look itself.
  auto look = std::move(app.timers.front().action);
  app.timers.clear();
  look();
  EXPECT_EQ(app.timers.size(), 1u);
}

}  // namespace
}  // namespace qs
