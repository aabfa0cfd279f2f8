// The close policy and the exit handling, against a fake shell.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "backend_supervisor.hpp"
#include "fake_shell.hpp"
#include "life_policy.hpp"

namespace qs {
namespace {

// A prevented close goes together with a hidden window. For the other labels the window stays
// visible and the close goes ahead, so widgets really close.
TEST(ClosePolicy, HidesOnlyTheWindowLabelledExactlyMain) {
  struct Case {
    const char* label;
    bool hidden;
  };
  for (auto [label, hidden] : {Case{"main", true}, Case{"Main", false}, Case{"mainx", false},
                               Case{"widget-main", false}, Case{"", false}}) {
    FakeWindow window(label);
    WindowEvent close{WindowEventKind::CloseRequested};
    close_policy(window, close);
    EXPECT_EQ(close.close_prevented, hidden) << label;
    EXPECT_EQ(window.visible, !hidden) << label;
  }
}

TEST(ClosePolicy, IgnoresEveryOtherEventOfMain) {
  FakeWindow window("main");
  for (auto kind : {WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Unfocused}) {
    WindowEvent event{kind};
    close_policy(window, event);
    EXPECT_FALSE(event.close_prevented);
    EXPECT_TRUE(window.visible);
  }
}

// The close is prevented whether or not hiding works, so a failed hide leaves the window open and
// does not destroy it.
TEST(ClosePolicy, AFailedHideStillPreventsTheClose) {
  FakeWindow window("main");
  window.hide_fails = true;
  WindowEvent close{WindowEventKind::CloseRequested};
  close_policy(window, close);
  EXPECT_TRUE(close.close_prevented);
}

// Covers both a missing BackendProcess and one with no child; neither may make the exit fail.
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

TEST(ExitHandling, KillsARealChildOnExitAndIgnoresTheSecondKill) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit() skips the exit handlers and buffers copied from the test
    // process by fork().
    _exit(127);
  }
  FakeApp app;
  auto process = std::make_unique<BackendProcess>();
  process->child = ChildHandle{static_cast<std::uint32_t>(child)};
  app.state().manage(std::move(process));

  exit_handling(app, RunEvent{RunEventKind::Ready});  // ignored
  // With WNOHANG, 0 means that the child exists and has not ended.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child must still run";

  // The child is not waited for until both events are handled, so its process id still belongs to
  // it when the second kill comes.
  exit_handling(app, RunEvent{RunEventKind::ExitRequested});
  exit_handling(app, RunEvent{RunEventKind::Exit});  // finds it already killed

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(app.state().get<BackendProcess>()->child.has_value()) << "the handle stays";
}

// One value is kept per type: the second manage() returns false and the first value, 1, stays.
TEST(ManagedState, KeepsTheFirstValueOfAType) {
  ManagedState state;
  EXPECT_EQ(state.get<int>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_unique<int>(1)));
  EXPECT_FALSE(state.manage(std::make_unique<int>(2)));
  EXPECT_EQ(*state.get<int>(), 1);
}

}  // namespace
}  // namespace qs
