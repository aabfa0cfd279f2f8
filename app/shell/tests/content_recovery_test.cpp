// Reloading windows whose web content ended, against a fake shell.
#include "content_recovery.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "life_policy.hpp"

namespace qs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the timers set so far and returns their delays.
std::vector<milliseconds> run_timers(FakeApp& app) {
  // The list is taken out first because an action may call `after` again, and growing the vector
  // under iteration would invalidate the loop. Timers set by an action wait for the next call.
  auto timers = std::move(app.timers);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  app.timers.clear();
  std::vector<milliseconds> delays;
  for (auto& timer : timers) {
    delays.push_back(timer.delay);
    timer.action();
  }
  return delays;
}

TEST(ContentRecovery, ReloadsAfterAPauseThatGrowsWhileTheContentKeepsEnding) {
  FakeApp app;
  ContentRestarts restarts;
  FakeWindow& main = app.add("main");
  int reloads = 0;
  // The pause doubles with each end, 1 s, 2 s, 4 s, whichever of the two reasons ended the
  // content.
  for (auto [end, pause] : {std::pair{ContentEnd::Crashed, seconds(1)}, std::pair{ContentEnd::MemoryLimit, seconds(2)},
                            std::pair{ContentEnd::Crashed, seconds(4)}}) {
    WindowEvent ended{window_event::ContentEnded{end}};
    window_event_policy(app, restarts, main, ended);
    EXPECT_EQ(main.reloads, reloads) << "no reload before the pause is over";
    // Fires the pending reload as well as checking its delay, so the count on the next line must
    // have gone up by one.
    EXPECT_EQ(run_timers(app), std::vector<milliseconds>{pause});
    EXPECT_EQ(main.reloads, ++reloads);
  }
}

TEST(ContentRecovery, EachWindowHasItsOwnPauseAndAClosedOneIsLeftAlone) {
  FakeApp app;
  ContentRestarts restarts;
  FakeWindow& main = app.add("main");
  FakeWindow& widget = app.add("widget-claude");
  const window_event::ContentEnded ended;
  // Puts `main` one step ahead: its next pause is 2 s, while the widget, ending for the first
  // time, still gets 1 s.
  recover_content(app, restarts, main, ended);
  run_timers(app);
  recover_content(app, restarts, main, ended);
  recover_content(app, restarts, widget, ended);  // the same web process ended under both
  EXPECT_EQ(app.timers.size(), 2u);
  EXPECT_EQ(app.timers[0].delay, seconds(2));
  EXPECT_EQ(app.timers[1].delay, seconds(1));
  // The widget goes while its timer is pending, so the action runs for a window that no longer
  // exists and must not touch it.
  app.remove("widget-claude");
  run_timers(app);
  EXPECT_EQ(main.reloads, 2);
}

TEST(ContentRecovery, OtherEventsScheduleNothing) {
  FakeApp app;
  ContentRestarts restarts;
  FakeWindow& main = app.add("main");
  for (WindowEvent event : {WindowEvent{window_event::CloseRequested{}}, WindowEvent{window_event::Destroyed{}},
                            WindowEvent{window_event::FocusChanged{false}}, WindowEvent{window_event::Loaded{}}})
    window_event_policy(app, restarts, main, event);
  EXPECT_TRUE(app.timers.empty());
  EXPECT_EQ(main.reloads, 0);
}

}  // namespace
}  // namespace qs
