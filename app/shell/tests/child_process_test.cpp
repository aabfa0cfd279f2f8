// Starting children (their streams, environment and signals) and stopping them.
#include "child_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "ready_child.hpp"

namespace qs {
namespace {

// What `sh -c script` writes on its standard output, with the child's other settings as given.
struct Ran {
  std::string out;
  int status = -1;
};
Ran run(ChildSpec spec) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  spec.out = pipe[1];
  const auto child = start_child(spec);
  ::close(pipe[1]);
  Ran result;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, got);
  ::close(pipe[0]);
  if (child.ok) result.status = wait_child(child.value);
  return result;
}

TEST(StartChild, HandsTheStreamsAndTheEnvironmentAsAsked) {
  const char* script = "echo out; echo err >&2; cat; printf '%s|%s' \"$QS_WORD\" \"$QS_PARENT_WORD\"";
  const struct {
    const char* what;
    std::vector<std::string> environment;
    std::string out;
  } cases[] = {
      // Standard input and error are the null device: nothing to read, nothing mixed in.
      {"its own environment", {"QS_WORD=given"}, "out\ngiven|"},
      {"the program's environment", {}, "out\n|parent"},
  };
  ::setenv("QS_PARENT_WORD", "parent", 1);
  for (const auto& c : cases) {
    const Ran ran = run({.argv = {"/bin/sh", "-c", script}, .environment = c.environment});
    EXPECT_EQ(ran.out, c.out) << c.what;
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << c.what << ", status " << ran.status;
  }
}

TEST(StartChild, HandsOverTheOneFurtherDescriptorAndNoOther) {
  int channel[2], other[2];
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
  // Descriptor 3 is the channel; the other pipe, close-on-exec like all of ours, is not there.
  const std::string script = "echo through >&3; test -e /proc/self/fd/" + std::to_string(other[1]) + " && echo leaked";
  const Ran ran = run({.argv = {"/bin/sh", "-c", script}, .passed = channel[1]});
  ::close(channel[1]);
  ::close(other[0]);
  ::close(other[1]);
  char buffer[64];
  const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
  ::close(channel[0]);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "through\n");
  EXPECT_EQ(ran.out, "");
}

TEST(StartChild, AProgramThatCannotRunIsTheSystemsWords) {
  const auto missing = start_child({.argv = {"/nonexistent/program"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "No such file or directory");
  const auto directory = start_child({.argv = {"/tmp"}});
  EXPECT_EQ(directory.error, "Permission denied");
}

TEST(StartChild, TheChildStartsWithTheDefaultSignalsWhateverTheParentIgnoresOrBlocks) {
  // A shell keeps ignoring what it was started ignoring: without the reset the signal is lost.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &before);
  sigset_t blocked, mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  ::sigprocmask(SIG_BLOCK, &blocked, &mask);
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string script = "kill -" + std::to_string(signal) + " $$; echo survived";
    const Ran ran = run({.argv = {"/bin/sh", "-c", script}});
    EXPECT_EQ(ran.out, "") << signal;
    EXPECT_TRUE(WIFSIGNALED(ran.status) && WTERMSIG(ran.status) == signal) << signal << ", status " << ran.status;
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGTERM, &before, nullptr);
}

TEST(ChildStop, AsksFirstAndKillsOnlyAChildThatOutlastsTheGrace) {
  struct Case {
    const char* what;
    const char* script;
    bool killed;  // else it exited by its own TERM trap, with status 3
  };
  for (const auto& c : {
           Case{"ends on SIGTERM", "trap 'exit 3' TERM; echo; while :; do sleep 0.05; done", false},
           Case{"ignores SIGTERM", "trap '' TERM; echo; while :; do sleep 0.05; done", true},
       }) {
    const pid_t child = start_ready_child(c.script);
    ASSERT_GT(child, 0) << c.what;
    ChildStop stop = ChildStop::begin(child, std::chrono::milliseconds(300));
    stop.finish();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), child) << c.what << ": ended by the time finish returns";
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ", status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.what << ", status " << status;
    }
  }
}

TEST(ChildStop, LeavesAPidThatIsGoneAlone) {
  const pid_t child = start_ready_child("echo");
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ChildStop stop = ChildStop::begin(child, std::chrono::milliseconds(300));
  stop.finish();  // returns at once: no pidfd, no thread
}

}  // namespace
}  // namespace qs
