// The resident's hold on its window host: the let-go once nothing has been on screen for the
// delay, what waits for the next host, the tray and notifications the host hands over, and a
// host that ends by itself (a fake shell and fake hosts); the channel's lines.
#include "window_host.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "host_channel.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;

// The hosts started so far: how each was started, what it was sent, and its way to talk back.
struct FakeHosts {
  // One started host as the test sees it: sent holds the resident's messages in order, and say
  // plays the host's side of the channel.
  struct Host {
    int pid;
    bool show_dashboard;
    std::vector<Json> sent;
    std::function<void(const Json&)> say;
  };
  std::vector<Host> started;
  // While set, the starter returns nothing, as when a host cannot be started.
  bool fail = false;

  // The callbacks keep a pointer to this object, so it has to outlive the WindowHost; each test
  // declares it first.
  StartHost starter() {
    return [this](bool show, std::function<void(const Json&)> on_message) -> std::optional<HostProcess> {
      if (fail) return std::nullopt;
      // Pids count up from 1000, which is why the tests end the first host as 1000.
      const int pid = 1000 + static_cast<int>(started.size());
      started.push_back({pid, show, {}, std::move(on_message)});
      // An index, not a reference, because a later push_back may move the hosts in memory.
      const std::size_t index = started.size() - 1;
      return HostProcess{pid, [this, index](const Json& message) {
                           started[index].sent.push_back(message);
                           return true;
                         }};
    };
  }
  Host& last() { return started.back(); }
  // Finds an equal message anywhere in what the host was sent; the order is not checked.
  bool told(std::size_t host, const Json& message) const {
    const auto& sent = started.at(host).sent;
    return std::find(sent.begin(), sent.end(), message) != sent.end();
  }
};

// Runs every timer due so far (and those they set) whose delay is at most `at_most`.
void run_timers(FakeApp& app, std::chrono::milliseconds at_most) {
  // No time passes here: each timer's full delay is compared with the limit, so calls with 119 s
  // and then 120 s do not add up. The scan starts over after each action, since the action may add
  // or remove timers. One that keeps setting itself again within the limit would never let this
  // return.
  for (bool ran = true; ran;) {
    ran = false;
    for (std::size_t i = 0; i < app.timers.size(); ++i) {
      if (app.timers[i].delay > at_most) continue;
      auto action = std::move(app.timers[i].action);
      app.timers.erase(app.timers.begin() + static_cast<std::ptrdiff_t>(i));
      action();
      ran = true;
      break;
    }
  }
}

// The status is in the raw form waitpid gives: 0 is a normal exit, and a bare signal number such
// as SIGKILL means killed by that signal. FAIL leaves only this function, so the calling test goes
// on.
void end_host(FakeApp& app, int pid, int wait_status = 0) {
  for (auto& watch : app.child_watches) {
    if (watch.pid == pid) return watch.on_exit(wait_status);
  }
  FAIL() << "no watch on " << pid;
}

const Json kEnd = {{"do", "end"}};
const Json kShowDashboard = {{"do", "show_dashboard"}};

TEST(WindowHost, LetsGoOfAHostThatShowedNothingForTheDelayAndShowsTheDashboardInANewOne) {
  FakeApp app;
  FakeHosts hosts;
  WindowHost host(app, hosts.starter(), 120s, false);
  host.start();
  ASSERT_EQ(hosts.started.size(), 1u);
  EXPECT_TRUE(hosts.last().show_dashboard);
  EXPECT_TRUE(hosts.told(0, {{"status_area", false}}));

  // With nothing on screen the countdown to letting go begins.
  hosts.last().say({{"shown", false}});
  run_timers(app, 119s);
  EXPECT_FALSE(hosts.told(0, kEnd)) << "let go before the delay";
  run_timers(app, 120s);
  EXPECT_TRUE(hosts.told(0, kEnd));

  // Asked for while the host ends: it waits for the next one, which shows the dashboard at once.
  host.show_dashboard();
  EXPECT_FALSE(hosts.told(0, kShowDashboard));
  EXPECT_EQ(hosts.started.size(), 1u);
  end_host(app, 1000);
  // The end of the old host is what starts the next one; the request alone started none.
  ASSERT_EQ(hosts.started.size(), 2u);
  EXPECT_TRUE(hosts.last().show_dashboard);
  EXPECT_TRUE(hosts.told(1, kShowDashboard));
}

TEST(WindowHost, KeepsAHostThatShowedAWindowAgainOrThatADriverHolds) {
  for (const bool keep : {false, true}) {
    FakeApp app;
    FakeHosts hosts;
    WindowHost host(app, hosts.starter(), 5s, keep);
    host.start();
    hosts.last().say({{"shown", false}});
    // Only the first round shows a window again; in the second the keep flag alone has to hold the
    // host.
    if (!keep) hosts.last().say({{"shown", true}});  // a widget popped out before the delay ran out
    // An hour is far beyond the 5 s delay, so any let-go still pending gets its chance to run.
    run_timers(app, 1h);
    EXPECT_FALSE(hosts.told(0, kEnd)) << "keep " << keep;
    EXPECT_TRUE(host.running());
  }
}

TEST(WindowHost, ShowsWhatTheHostHandsOverAndQuitsWhenItAsks) {
  FakeApp app;
  FakeHosts hosts;
  WindowHost host(app, hosts.starter(), 120s, false);
  host.start();
  // The innermost braces are one menu item and the pair around them the list, here a list of one.
  hosts.last().say({{"tray_menu", {{{"id", "show_dashboard"}, {"label", "Show dashboard"}}}}});
  hosts.last().say({{"notify", {{"id", "n1"}, {"title", "Low"}, {"body", "8 % left"}, {"sound", true}}}});
  // A menu that is not a list is dropped, so the count below stays at one.
  hosts.last().say({{"tray_menu", "not a list"}});
  ASSERT_EQ(app.tray_menus.size(), 1u);
  EXPECT_EQ(app.tray_menus[0], (std::vector<TrayMenuItem>{{"show_dashboard", "Show dashboard"}}));
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].body, "8 % left");
  EXPECT_TRUE(app.notifications[0].sound);
  EXPECT_EQ(app.quits, 0);
  hosts.last().say({{"quit", true}});
  EXPECT_EQ(app.quits, 1);
}

TEST(WindowHost, TrayItemsGoToTheHostStartingOneHiddenWhenNoneRuns) {
  FakeApp app;
  FakeHosts hosts;
  WindowHost host(app, hosts.starter(), 1s, false);
  // Set before any host runs, the value is kept and is the first message the new host gets, ahead
  // of the tray item.
  host.set_status_area(true);
  host.choose_tray_item("pop_out:codex");
  ASSERT_EQ(hosts.started.size(), 1u);
  EXPECT_FALSE(hosts.last().show_dashboard);
  EXPECT_EQ(hosts.last().sent, (std::vector<Json>{{{"status_area", true}}, {{"do", "tray_item"}, {"item", "pop_out:codex"}}}));
  host.set_status_area(false);
  EXPECT_EQ(hosts.last().sent.back(), Json({{"status_area", false}}));

  // This item reaches the host as the plain show_dashboard command, not as a tray_item, and "quit"
  // goes to the app without any word from the host.
  host.choose_tray_item("show_dashboard");
  EXPECT_EQ(hosts.last().sent.back(), kShowDashboard);
  EXPECT_EQ(app.quits, 0);
  host.choose_tray_item("quit");
  EXPECT_EQ(app.quits, 1);
}

// A host that never showed a window is not restarted, so one that dies early cannot cause an
// endless run of restarts.
TEST(WindowHost, AHostThatEndsByItselfComesBackOnlyIfItShowedAWindow) {
  for (const bool shown : {true, false}) {
    FakeApp app;
    FakeHosts hosts;
    WindowHost host(app, hosts.starter(), 120s, false);
    host.start();
    hosts.last().say({{"shown", shown}});
    end_host(app, 1000, SIGKILL);
    EXPECT_FALSE(host.running());
    // The 120 s let-go timer lies beyond this limit, so only the restart can run here.
    run_timers(app, 1s);  // the first pause
    EXPECT_EQ(hosts.started.size(), shown ? 2u : 1u) << "shown " << shown;
    if (shown) {
      EXPECT_TRUE(hosts.last().show_dashboard);
    }
  }
}

TEST(WindowHost, QuittingEndsTheHostAndStartsNoOther) {
  FakeApp app;
  FakeHosts hosts;
  WindowHost host(app, hosts.starter(), 120s, false);
  host.start();
  // Quitting ends the host even with a window on screen, without waiting for the delay.
  hosts.last().say({{"shown", true}});
  host.quit();
  EXPECT_TRUE(hosts.told(0, kEnd));
  // The same request during a let-go would start a new host; after quit it is ignored.
  host.show_dashboard();
  end_host(app, 1000);
  run_timers(app, 1h);
  EXPECT_EQ(hosts.started.size(), 1u);
}

TEST(WindowHost, AHostThatCannotStartDropsWhatWaitedForIt) {
  FakeApp app;
  FakeHosts hosts;
  hosts.fail = true;
  WindowHost host(app, hosts.starter(), 120s, false);
  host.show_dashboard();
  EXPECT_FALSE(host.running());
  hosts.fail = false;
  // A hidden start proves that the failed dashboard request was not kept for this host.
  host.choose_tray_item("pop_out:claude");
  ASSERT_EQ(hosts.started.size(), 1u);
  EXPECT_FALSE(hosts.last().show_dashboard) << "a dropped request came back";
}

TEST(WindowHost, LetGoDelayFromTheEnvironment) {
  // Only a whole number within range counts, and "0" is one. Empty, negative, followed by other
  // characters or too large, the value falls back to 120 s.
  const struct {
    const char* value;
    std::chrono::seconds delay;
  } cases[] = {{nullptr, 120s}, {"", 120s}, {"3", 3s}, {"0", 0s}, {"-1", 120s}, {"5s", 120s}, {"99999999", 120s}};
  for (const auto& c : cases) {
    if (c.value) ::setenv("QUOTASPHERE_LET_GO_SECONDS", c.value, 1);
    else ::unsetenv("QUOTASPHERE_LET_GO_SECONDS");
    // EXPECT rather than ASSERT lets the loop finish, so the variable is cleared afterwards and
    // does not reach other tests in this process.
    EXPECT_EQ(let_go_delay(), c.delay) << (c.value ? c.value : "unset");
  }
  ::unsetenv("QUOTASPHERE_LET_GO_SECONDS");
}

TEST(LineSplitter, JoinsLinesAcrossReadsAndBreaksOnOneTooLong) {
  LineSplitter lines;
  // The unfinished tail is held back until a later read brings its newline.
  EXPECT_EQ(lines.feed("{\"a\":1}\n{\"b\""), (std::vector<std::string>{"{\"a\":1}"}));
  // An empty line is passed on as an empty string, not skipped.
  EXPECT_EQ(lines.feed(":2}\n\n"), (std::vector<std::string>{"{\"b\":2}", ""}));
  EXPECT_FALSE(lines.broken());
  LineSplitter long_line;
  // A line of exactly the longest length is still accepted; the next bytes take it over the limit.
  // From then on nothing comes out, not even the complete line in the same read or in a later one.
  EXPECT_TRUE(long_line.feed(std::string(LineSplitter::kLongestLine, 'x')).empty());
  EXPECT_FALSE(long_line.broken());
  EXPECT_TRUE(long_line.feed("xx\n{}\n").empty());
  EXPECT_TRUE(long_line.broken());
  EXPECT_TRUE(long_line.feed("{}\n").empty());
}

}  // namespace
}  // namespace qs
