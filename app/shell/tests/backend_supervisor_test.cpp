// Keeping the usage server alive: the restart pauses, restarts through the shell's
// child watch and timers (a fake shell, real child processes), the kernel ending the
// server with the application, and the size-capped log.
#include "backend_supervisor.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "life_policy.hpp"
#include "server_log.hpp"
#include "temp_dir.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Each call moves the pause on, so the steps depend on their order. Short runs give 1, 2, 4, 8, 16
// and 32 s, and the next doubling, 64, is cut to 60. A run of 59 s still counts as short; one of
// 60 s puts the pause back to 1, and the short run after it gives 2.
TEST(RestartBackoff, DoublesAfterShortRunsUpToAMinuteAndStartsOverAfterALongRun) {
  RestartBackoff backoff;
  const struct {
    seconds last_run;
    seconds pause;
  } steps[] = {
      {seconds(0), seconds(1)},   {seconds(2), seconds(2)},   {seconds(1), seconds(4)},  {seconds(0), seconds(8)},
      {seconds(0), seconds(16)},  {seconds(59), seconds(32)}, {seconds(0), seconds(60)}, {seconds(0), seconds(60)},
      {seconds(60), seconds(1)},  {seconds(3), seconds(2)},   {seconds(3600), seconds(1)},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(backoff.next_pause(steps[i].last_run), steps[i].pause) << "step " << i;
  }
}



// Returns the raw wait status, not the exit code: an exit with 3 has to be decoded with the wait
// macros. The supervision's watch callback takes this same raw form.
int wait_for_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Plays the shell's part by hand. Supervision leaves a child watch and timers in the fake app, and
// the tests fire them themselves: end the child, call the watch, then run the timer it scheduled.
// The children are real, but no pause is waited for.
class BackendSupervision : public ::testing::Test {
 protected:
  // A "server" that ends at once with status 3, run by the real shell.
  void SetUp() override {
    std::ofstream(script_) << "echo failing; exit 3\n";
    auto backend = std::make_unique<BackendProcess>();
    backend->paths = {"/bin/sh", script_.string()};
    backend->log_path = (dir_.path() / "state/server.log").string();
    // The state takes ownership on the next line; this plain pointer stays valid for as long as
    // `app_` keeps the object.
    backend_ = backend.get();
    app_.state().manage(std::move(backend));
  }

  // Starts the child as the launcher does, silently.
  void start() {
    ::testing::internal::CaptureStdout();
    // The handle must be stored before supervision begins, since supervision is given the record
    // and watches the child in it.
    backend_->child = start_backend(backend_->paths, backend_->log_path);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(backend_->child);
    supervise_backend(app_, *backend_);
  }

  // Reaps the watched child as the shell would and hands its status to the watch.
  std::string end_watched_child() {
    // Copied out of the list, so that the callback stays whole even if the list grows during the
    // call.
    auto watch = app_.child_watches.back();
    const int status = wait_for_exit(watch.pid);
    ::testing::internal::CaptureStderr();
    watch.on_exit(status);
    return ::testing::internal::GetCapturedStderr();
  }

  // Runs the newest timer (the restart), quietly.
  void run_last_timer() {
    ::testing::internal::CaptureStdout();
    // Copied for a firm reason: a restart that fails schedules another timer, and the growing list
    // could otherwise move the action while it is running.
    auto action = app_.timers.back().action;
    action();
    ::testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
  const fs::path script_ = dir_.path() / "server.sh";
  FakeApp app_;
  BackendProcess* backend_ = nullptr;
};

TEST_F(BackendSupervision, AServerThatEndsIsStartedAgainAfterGrowingPausesWithOneLineEach) {
  start();
  ASSERT_EQ(app_.child_watches.size(), 1u);
  const int first = app_.child_watches[0].pid;
  // Timers that the start itself made are the baseline. The later count shows that three ends add
  // exactly three timers, so a restart does not set up the others a second time.
  const std::size_t log_checks = app_.timers.size();

  for (const int pause : {1, 2, 4}) {
    const int pid = app_.child_watches.back().pid;
    EXPECT_EQ(end_watched_child(),
              "Gaugewell backend (pid " + std::to_string(pid) + ") exited with status 3; restarting in " +
                  std::to_string(pause) + " s\n");
    EXPECT_FALSE(backend_->child) << "the ended child's handle is dropped";
    // The fake app records the delay without waiting, so the doubling shows at once. Each child
    // ends almost immediately and counts as a short run.
    ASSERT_EQ(app_.timers.back().delay, seconds(pause));
    run_last_timer();
    ASSERT_TRUE(backend_->child) << "started again";
    EXPECT_EQ(static_cast<int>(backend_->child->pid), app_.child_watches.back().pid) << "the new child is watched";
  }
  EXPECT_NE(app_.child_watches.back().pid, first);
  EXPECT_EQ(app_.timers.size(), log_checks + 3);
  // The third restart's child is still to be reaped. Waiting for it makes sure its line is in the
  // log, giving four lines for one first run and three restarts.
  end_watched_child();
  // The first run and every restart wrote to the one log.
  EXPECT_EQ(read_file(backend_->log_path), "failing\nfailing\nfailing\nfailing\n");
}

TEST_F(BackendSupervision, NothingIsStartedAgainOnceTheExitHasBegun) {
  start();
  const int pid = app_.child_watches.back().pid;
  const std::size_t timers = app_.timers.size();
  // The child may have ended by itself already, but it has not been reaped, so its pid is still
  // its own when the exit handling runs. Whichever way it ended, the watch must stay silent.
  exit_handling(app_, RunEvent{RunEventKind::ExitRequested});
  EXPECT_EQ(end_watched_child(), "") << "no restart line";
  EXPECT_EQ(app_.timers.size(), timers) << "no restart scheduled";

  // A restart already scheduled when the exit began starts nothing either.
  backend_->exiting = false;
  std::ofstream(script_) << "exec sleep 30\n";
  {
    ::testing::internal::CaptureStderr();
    // Puts the ended child back so that its watch can report an end once more and schedule a
    // restart. The pid has already been reaped, so the watch must run, and drop the handle, before
    // the exit handling below looks for a child to signal.
    backend_->child = ChildHandle{static_cast<std::uint32_t>(pid)};
    app_.child_watches.back().on_exit(0);
    ::testing::internal::GetCapturedStderr();
  }
  exit_handling(app_, RunEvent{RunEventKind::Exit});
  // The timer cannot be taken back, so its action has to look at the exit flag when it runs and
  // not only when it was scheduled.
  run_last_timer();
  EXPECT_FALSE(backend_->child);
  EXPECT_EQ(app_.child_watches.size(), 1u);
}

// A start that fails has no child whose end could trigger the next attempt, so the restart itself
// must schedule one. It counts as a short run: the first pause was 1 s, this one is 2 s.
TEST_F(BackendSupervision, AFailedRestartIsTriedAgainLater) {
  start();
  fs::remove(script_);
  end_watched_child();
  ::testing::internal::CaptureStderr();
  run_last_timer();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Gaugewell backend not found"), std::string::npos) << err;
  EXPECT_FALSE(backend_->child);
  EXPECT_EQ(app_.timers.back().delay, seconds(2)) << "tried again, later";

  std::ofstream(script_) << "exec sleep 30\n";
  run_last_timer();
  ASSERT_TRUE(backend_->child);
  ::kill(static_cast<pid_t>(backend_->child->pid), SIGKILL);
  end_watched_child();
}

// SIGKILL gives the application no chance to run any code, so its exit handling cannot help here;
// the end of the server has to come from the kernel.
TEST(BackendLifetime, TheServerEndsWhenTheApplicationIsKilled) {
  TempDir dir;
  const fs::path script = dir.path() / "server.sh";
  std::ofstream(script) << "exec sleep 60\n";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // A stand-in for the application: starts the server, says its pid, then waits to be killed.
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    auto child = start_backend({"/bin/sh", script.string()}, (dir.path() / "server.log").string());
    // A failed start is sent as -1, so the test's read returns and the check on the pid fails,
    // instead of the test waiting for a number that does not come.
    const int pid = child ? static_cast<int>(child->pid) : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  int server = -1;
  ASSERT_EQ(::read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ASSERT_GT(server, 0);
  ::kill(application, SIGKILL);
  // Reaped first, so the application has certainly ended before the search for the server begins.
  wait_for_exit(application);

  // The server was the application's child, now re-parented; it must be gone.
  bool gone = false;
  // The server is not this process's child, so it cannot be waited for and is polled in `/proc`
  // for up to 100 times 50 ms, or 5 s. A zombie counts as gone: it has ended, and only its new
  // parent has yet to collect it.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the command name in brackets. In `1234 (sleep) Z` the match is at
    // index 11, so the letter is at 13.
    const auto state = text.find(") ");
    gone = !stat || text.empty() || (state != std::string::npos && text[state + 2] == 'Z');
    if (!gone) ::usleep(50'000);
  }
  if (!gone) ::kill(server, SIGKILL);
  EXPECT_TRUE(gone) << "server " << server << " outlived the application";
  ::close(report[0]);
  ::close(report[1]);
}

TEST(ServerLog, LivesInTheStateDirectoryAndMovesAsideBeyondItsCap) {
  EXPECT_EQ(server_log_path("/home/ann", std::nullopt), "/home/ann/.local/state/Gaugewell/server.log");
  EXPECT_EQ(server_log_path("/home/ann", "/var/state"), "/var/state/Gaugewell/server.log");
  EXPECT_EQ(server_log_path("/home/ann", "relative"), "/home/ann/.local/state/Gaugewell/server.log");

  TempDir dir;
  const std::string log = (dir.path() / "server.log").string();
  // Ten bytes against a cap of 10 stay in place; the eleventh, added below, sends the whole file
  // to `.1` with nothing cut off.
  std::ofstream(log) << "0123456789";
  keep_log_under(log, 10);
  EXPECT_EQ(read_file(log), "0123456789") << "at the cap, kept";
  EXPECT_FALSE(fs::exists(log + ".1"));

  std::ofstream(log, std::ios::app) << "A";
  keep_log_under(log, 10);
  EXPECT_EQ(read_file(log), "");
  EXPECT_EQ(read_file(log + ".1"), "0123456789A");
  keep_log_under((dir.path() / "missing.log").string(), 10);  // nothing to do, no error
}

// Starts a server whose log is `log` in a child process of its own, so an open that blocks
// fails the test instead of hanging it; true when the start returned within 5 s.
bool start_returns(const fs::path& script, const fs::path& log) {
  const pid_t starter = ::fork();
  if (starter == 0) {
    auto child = start_backend({"/bin/sh", script.string()}, log.string());
    int status = 0;
    // Waits for the server too, so its output is complete when the caller reads the log. Ending
    // earlier would also end the server, since it does not outlive the process that started it.
    if (child) ::waitpid(static_cast<pid_t>(child->pid), &status, 0);
    ::_exit(child ? 0 : 1);
  }
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(starter, &status, WNOHANG) == starter) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ::usleep(50'000);
  }
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  return false;
}

TEST(ServerLog, NeverWrittenThroughALinkNorIntoAFifoAndItsDirectoryIsPrivate) {
  TempDir dir;
  const fs::path script = dir.path() / "server.sh";
  std::ofstream(script) << "echo written\n";
  const fs::path other = dir.path() / "other-file";
  const fs::path state = dir.path() / "state" / "Gaugewell";
  const fs::path log = state / "server.log";

  const struct {
    const char* place;
    std::function<void()> make;
  } cases[] = {
      {"a link to another file", [&] { fs::create_symlink(other, log); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a link past the cap, with a link beside it", [&] {
         // One byte over the cap makes the start try to move the log aside. As both the log and
         // the `.1` name are links, neither the move nor the new log may reach the file behind
         // them.
         std::ofstream(other) << std::string(kServerLogCap + 1, 'x');
         fs::create_symlink(other, log);
         fs::create_symlink(other, log.string() + ".1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    fs::remove_all(state);
    fs::create_directories(state);
    // Opened up on purpose, so that the later check proves an existing directory is narrowed to
    // its owner, not just created that way.
    fs::permissions(state, fs::perms(0755));
    std::ofstream(other) << "untouched";
    c.make();
    // Read after `make`, because one case fills the other file itself.
    const auto before = read_file(other.string());
    EXPECT_TRUE(start_returns(script, log));
    // Compared inside EXPECT_TRUE so that a failure does not print more than a whole log's worth
    // of text.
    EXPECT_TRUE(read_file(other.string()) == before) << "the other file was written to";
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
  }

  // A plain log in the place is written as before.
  fs::remove_all(state);
  EXPECT_TRUE(start_returns(script, log));
  EXPECT_EQ(read_file(log.string()), "written\n");
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace qs
