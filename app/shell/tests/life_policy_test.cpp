// The close policy and the exit handling, against a fake shell.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "backend_supervisor.hpp"
#include "fake_shell.hpp"
#include "life_policy.hpp"
#include "ready_child.hpp"

namespace qs {
namespace {

// Each row gives the label and whether there is a status area, then the outcome. With a status
// area, "main" is hidden; without one it is minimized, so that it can still be reached. "Main",
// "mainx", "widget-main" and the empty label show that the comparison is exact and case-sensitive:
// those windows close as asked.
TEST(ClosePolicy, KeepsOnlyTheWindowLabelledExactlyMain) {
  struct Case {
    const char* label;
    bool status_area;
    bool hidden, minimized;
  };
  for (auto [label, status_area, hidden, minimized] :
       {Case{"main", true, true, false}, Case{"main", false, false, true}, Case{"Main", true, false, false},
        Case{"Main", false, false, false}, Case{"mainx", true, false, false}, Case{"widget-main", false, false, false},
        Case{"", true, false, false}}) {
    FakeWindow window(label);
    window_event::CloseRequested close;
    close_policy(window, close, status_area);
    // The close is held back exactly when the window was hidden or minimized instead, so the
    // expected flag is derived from those two columns.
    EXPECT_EQ(close.prevented, hidden || minimized) << label << " " << status_area;
    EXPECT_EQ(window.visible, !hidden) << label << " " << status_area;
    EXPECT_EQ(window.minimized, minimized) << label << " " << status_area;
  }
}

TEST(ClosePolicy, EveryOtherEventLeavesMainAsItIs) {
  FakeApp app;
  ContentRestarts restarts;
  FakeWindow& window = app.add("main");
  for (WindowEvent event : {WindowEvent{window_event::Destroyed{}}, WindowEvent{window_event::FocusChanged{true}},
                            WindowEvent{window_event::VisibilityChanged{false}}, WindowEvent{window_event::Loaded{}}}) {
    window_event_policy(app, restarts, window, event);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.minimized);
  }
}

TEST(ClosePolicy, AHideTheDesktopIgnoresStillPreventsTheClose) {
  FakeApp app;
  FakeWindow& window = app.add("main");
  window.hide_ignored = true;
  ContentRestarts restarts;
  // The policy records its decision inside the event, so the test keeps the event in a variable
  // and reads the flag back from it afterwards.
  WindowEvent close{window_event::CloseRequested{}};
  window_event_policy(app, restarts, window, close);
  EXPECT_TRUE(std::get<window_event::CloseRequested>(close).prevented);
}

// Two different states count as having no backend: no BackendProcess managed at all, and one
// managed whose child is empty. Both exit events must get through each of them.
TEST(ExitHandling, DoesNothingWithoutABackend) {
  FakeApp app;
  exit_handling(app, RunEvent{RunEventKind::ExitRequested});
  exit_handling(app, RunEvent{RunEventKind::Exit});
  auto process = std::make_unique<BackendProcess>();  // registered without a child
  app.state().manage(std::move(process));
  exit_handling(app, RunEvent{RunEventKind::ExitRequested});
  exit_handling(app, RunEvent{RunEventKind::Exit});
  EXPECT_FALSE(app.state().get<BackendProcess>()->child.has_value());
}

TEST(ExitHandling, AsksARealChildToEndAndTheFinalExitWaitsForIt) {
  // The script sets its trap before the echo, and the helper returns once it has read that byte,
  // so TERM cannot arrive too early. The loop sleeps in short steps because sh runs a trap only
  // after its foreground command ends.
  const pid_t child = start_ready_child("trap 'exit 3' TERM; echo; while :; do sleep 0.05; done");
  ASSERT_GT(child, 0);
  FakeApp app;
  auto process = std::make_unique<BackendProcess>();
  process->child = ChildHandle{static_cast<std::uint32_t>(child)};
  app.state().manage(std::move(process));

  exit_handling(app, RunEvent{RunEventKind::Ready});  // ignored
  // With WNOHANG, 0 means that the child exists and has not ended. This call does not reap it, so
  // the later waitpid still works.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child must still run";

  exit_handling(app, RunEvent{RunEventKind::ExitRequested});
  EXPECT_TRUE(app.state().get<BackendProcess>()->exiting);
  exit_handling(app, RunEvent{RunEventKind::Exit});  // asks nothing again, waits for the end

  int status = 0;
  // WNOHANG returns the pid only for a child that has already ended and has not been reaped. The
  // exit handling therefore has to wait for the end without collecting the status itself;
  // otherwise this call would return -1.
  ASSERT_EQ(waitpid(child, &status, WNOHANG), child) << "ended before the final exit returned";
  // Exit code 3 can come only from the trap. A child killed by a signal would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "its TERM trap ran: status " << status;
  EXPECT_TRUE(app.state().get<BackendProcess>()->child.has_value()) << "the handle stays";
}

TEST(ManagedState, KeepsTheFirstValueOfAType) {
  ManagedState state;
  EXPECT_EQ(state.get<int>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_unique<int>(1)));
  EXPECT_FALSE(state.manage(std::make_unique<int>(2)));
  EXPECT_EQ(*state.get<int>(), 1);
}

}  // namespace
}  // namespace qs
