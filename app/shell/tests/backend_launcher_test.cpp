/*
 * Checks how the server's interpreter and script are chosen, and how the server is then started,
 * watched and ended. The path tests give environment values and bundled path pairs to the choosing
 * functions and compare the resulting strings. The spawn tests run the whole hook: it reads the
 * environment, registers a BackendProcess in the app's state even when nothing starts, and leaves
 * the child there for the exit handling to signal. Environment, working directory and captured
 * output belong to the whole process, so the scoped helpers restore the first two and these tests
 * cannot share a process in parallel.
 */
#include "backend_launcher.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "temp_dir.hpp"
#include "backend_supervisor.hpp"
#include "life_policy.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;


// Creates missing parent directories first, because an ofstream creates the file but not its
// directory. Without `executable` the new file has no execute bit, which the permission test
// relies on.
void write_file(const fs::path& path, const std::string& content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}


// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // An empty string and nullopt differ here: the first sets the variable to nothing, the second
  // removes it. The old value is copied before the change, because the pointer from getenv may no
  // longer hold it afterwards.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Undone newest first, because a name may be set more than once. If HOME goes from A to B to
    // C, the saved values are A, then B; restoring B and then A ends at A, while the other order
    // would leave B.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the directory of the whole process, so relative paths in other threads would move too.
// Used as a local in the fixture's tests, it steps back out before the fixture destroys the
// temporary root.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& path) : old_(fs::current_path()) { fs::current_path(path); }
  ~ScopedWorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// XDG_DATA_HOME counts only when it is an absolute path; an empty or relative value falls back to
// the directory under home. With no home either, the base is empty and the result starts at the
// root, as in `/.local/share/Gaugewell`.
TEST(BackendLauncherPaths, SupportDirectoryFollowsXdgDataHome) {
  const struct {
    std::optional<std::string> home, xdg_data_home;
    std::string expected;
  } cases[] = {
      {"/home/ann", std::nullopt, "/home/ann/.local/share/Gaugewell"},
      {"/home/ann", "/data/ann", "/data/ann/Gaugewell"},
      {"/home/ann", "relative/data", "/home/ann/.local/share/Gaugewell"},
      {"/home/ann", "", "/home/ann/.local/share/Gaugewell"},
      {std::nullopt, std::nullopt, "/.local/share/Gaugewell"},
      {std::nullopt, "relative", "/.local/share/Gaugewell"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support_directory(c.home, c.xdg_data_home), c.expected)
        << "HOME=" << c.home.value_or("<unset>") << " XDG_DATA_HOME=" << c.xdg_data_home.value_or("<unset>");
  }
}

// Bytes are checked as UTF-8: `\xff` can never occur in it, `\xc3\xa9` is a complete two-byte
// character, and `\xc3` alone is cut short. The valid one must come through byte for byte.
TEST(BackendLauncherPaths, EnvironmentValuesThatAreNotUnicodeCountAsUnset) {
  ScopedEnvironment env;
  env.set("HOME", "/home/\xff\xfe");
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("GAUGEWELL_PYTHON", "");
  env.set("GAUGEWELL_SERVER", "/srv/s\xc3\xa9rver.py");
  env.set("GAUGEWELL_SERVER_BAD", "/srv/\xc3");
  const auto read = read_launcher_environment();
  EXPECT_EQ(read.home, std::nullopt);
  EXPECT_EQ(read.xdg_data_home, std::nullopt);
  // An override that is set but empty still wins; one that is not Unicode is no override.
  EXPECT_EQ(resolve_backend_path("GAUGEWELL_PYTHON", "/installed", "/development"), "");
  EXPECT_EQ(resolve_backend_path("GAUGEWELL_SERVER", "/installed", "/development"), "/srv/s\xc3\xa9rver.py");
  EXPECT_EQ(resolve_backend_path("GAUGEWELL_SERVER_BAD", "/installed", "/development"), "/development");
}

// Each row: files present under the temporary root, overrides, and the chosen pair.
// {S} is the support directory, {K} the packaged server's directory beside the
// executable, {P} the project directory of a development build.
TEST(BackendLauncherPaths, ChoosesOverrideThenInstalledThenPackagedThenDevelopment) {
  // These are suffixes and templates, not full paths: `"{S}" + python` becomes the interpreter
  // inside the support directory once expanded. Interpreter and script are chosen separately, so a
  // row may take them from two different places.
  const std::string python = "/venv/bin/python", server = "/server.py", system_python = "/usr/bin/python3";
  const std::string dev_python = "{P}/../../server/venv/bin/python", dev_server = "{P}/../../server/server.py";
  const struct {
    const char* name;
    bool development_build;
    std::vector<std::string> files;
    std::optional<std::string> python_override, server_override;
    std::string interpreter, script;
  } cases[] = {
      {"nothing anywhere", true, {}, std::nullopt, std::nullopt, dev_python, dev_server},
      {"development only", true, {dev_python, dev_server}, std::nullopt, std::nullopt, dev_python, dev_server},
      {"installed", true, {"{S}" + python, "{S}" + server, "{K}" + server, dev_python, dev_server}, std::nullopt,
       std::nullopt, "{S}" + python, "{S}" + server},
      {"installed interpreter, development script", true, {"{S}" + python, dev_server}, std::nullopt, std::nullopt,
       "{S}" + python, dev_server},
      {"overrides win unchecked", true, {"{S}" + python, "{S}" + server, "{K}" + server}, "/nowhere/python",
       "relative.py", "/nowhere/python", "relative.py"},
      {"empty override", true, {"{S}" + server}, "", std::nullopt, "", "{S}" + server},
      // The packaged server comes with the system's interpreter, ahead of the source tree.
      {"packaged before development", true, {"{K}" + server, dev_python, dev_server}, std::nullopt, std::nullopt,
       system_python, "{K}" + server},
      {"installed interpreter, packaged script", true, {"{S}" + python, "{K}" + server}, std::nullopt, std::nullopt,
       "{S}" + python, "{K}" + server},
      {"installed script, packaged interpreter", false, {"{S}" + server, "{K}" + server}, std::nullopt, std::nullopt,
       system_python, "{S}" + server},
      {"override of one path, packaged other", false, {"{K}" + server}, "/nowhere/python", std::nullopt,
       "/nowhere/python", "{K}" + server},
      {"release build, packaged", false, {"{K}" + server, dev_python, dev_server}, std::nullopt, std::nullopt,
       system_python, "{K}" + server},
      // A release build knows no source tree: when nothing exists, the packaged paths are named.
      {"release build, nothing anywhere", false, {dev_python, dev_server}, std::nullopt, std::nullopt, system_python,
       "{K}" + server},
  };
  // Each row has its own root, so files made for one row cannot satisfy the lookup of the next.
  for (const auto& c : cases) {
    TempDir root;
    const std::string support = (root.path() / "home/.local/share/Gaugewell").string();
    const std::string packaged = (root.path() / "unpacked/usr/lib/quotasphere").string();
    const std::string project = (root.path() / "repo/app/shell").string();
    // The development paths climb out of this directory with `..`, and the system resolves that
    // step by step. If the project directory did not exist, the server files would not be found
    // even when present.
    fs::create_directories(project);
    auto expand = [&](std::string text) {
      // Every key is three characters long, hence the fixed 3 in the replacement. Only the first
      // occurrence of each key is replaced, which is enough because no template repeats one.
      for (auto [key, value] : {std::pair{"{S}", support}, std::pair{"{K}", packaged}, std::pair{"{P}", project}}) {
        if (auto at = text.find(key); at != std::string::npos) text.replace(at, 3, value);
      }
      return text;
    };
    for (const auto& file : c.files) write_file(expand(file), "");

    // The order of this list is the order of preference, and its last entry is also the answer
    // when no file exists. Adding the development pair last puts it behind the package and makes
    // it the fallback of a development build.
    std::vector<BackendPaths> bundled{packaged_backend((root.path() / "unpacked/usr/bin/quotasphere").string())};
    if (c.development_build) bundled.push_back(development_backend(project));
    // Rows without an override still call `set`, so that a value in the environment of whoever
    // runs the tests is removed and cannot win.
    ScopedEnvironment overrides;
    overrides.set("GAUGEWELL_PYTHON", c.python_override);
    overrides.set("GAUGEWELL_SERVER", c.server_override);
    const LauncherEnvironment env{(root.path() / "home").string(), std::nullopt, std::nullopt};
    const auto chosen = backend_paths(env, bundled);
    EXPECT_EQ(chosen.interpreter, expand(c.interpreter)) << c.name;
    EXPECT_EQ(chosen.script, expand(c.script)) << c.name;
  }
}

// Compares the files themselves and not the path text, since `/proc/self/exe` is a link to the
// executable. The packaged script is then derived from such a path: out of `usr/bin` and over to
// `usr/lib/quotasphere`.
TEST(BackendLauncherPaths, ThePackagedServerIsFoundFromTheRunningExecutable) {
  const auto executable = executable_path();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(fs::equivalent(*executable, "/proc/self/exe"));
  EXPECT_EQ(packaged_backend("/opt/qs/usr/bin/quotasphere").script, "/opt/qs/usr/lib/quotasphere/server.py");
}

// The check follows links to their target, so a link whose target is missing counts as absent
// although the link itself is there. A directory passes too, and is refused only when it comes to
// be executed. The fallback is returned without being checked.
TEST(BackendLauncherPaths, ExistsMeansMetadataFollowingLinks) {
  TempDir root;
  const fs::path file = root.path() / "file", dir = root.path() / "dir";
  write_file(file, "");
  fs::create_directory(dir);
  fs::create_symlink(file, root.path() / "to-file");
  fs::create_symlink(root.path() / "missing", root.path() / "dangling");
  fs::create_symlink(dir, root.path() / "to-dir");

  const struct {
    const char* entry;
    bool exists;
  } cases[] = {{"file", true}, {"dir", true}, {"to-file", true}, {"to-dir", true}, {"dangling", false}, {"missing", false}};
  for (const auto& c : cases) {
    const std::string path = (root.path() / c.entry).string();
    EXPECT_EQ(choose_backend_path(std::nullopt, path, "development"), c.exists ? path : "development") << c.entry;
  }
}

// Points HOME into the temporary root and removes both XDG variables, so the support directory and
// the log fall under that root and not in the real home of the user running the tests.
class BackendLauncherSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("XDG_STATE_HOME", std::nullopt);
    write_file(script_, "# the server\n");
  }

  // Only a child that has not been waited for may be signalled: until then the kernel keeps its
  // pid reserved, afterwards the number may belong to another process. The wait after the kill
  // keeps a zombie from being left over.
  void TearDown() override {
    // A failed assertion must not leave a child behind.
    if (auto* backend = app_.state().get<BackendProcess>(); backend && backend->child && !reaped_) {
      ::kill(static_cast<pid_t>(backend->child->pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(backend->child->pid), nullptr, 0);
    }
  }

  struct Output {
    std::string out, err;
  };
  // Runs the hook and collects what it wrote.
  static Output spawn(App& app) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    spawn_backend(app);
    auto err = ::testing::internal::GetCapturedStderr();
    return {::testing::internal::GetCapturedStdout(), err};
  }

  // ASSERT macros need a function returning void, so a missing registration is thrown and the test
  // framework reports it as a failure.
  BackendProcess& backend() {
    auto* value = app_.state().get<BackendProcess>();
    if (!value) throw std::runtime_error("BackendProcess is not registered");
    return *value;
  }

  // The order of these members matters. `script_` is built from `root_`, so the root must come
  // first. Destruction runs backwards, so the app goes before the environment is restored, and the
  // root goes last.
  TempDir root_;
  ScopedEnvironment env_;
  FakeApp app_;
  const fs::path script_ = root_.path() / "server/server.py";
  bool reaped_ = false;
};

// The message names both paths even if just one is at fault. The process record is registered all
// the same, with no child, so later users of the state find it.
TEST_F(BackendLauncherSpawn, NotFoundNamesBothChosenPaths) {
  const fs::path interpreter = root_.path() / "python";
  write_file(interpreter, "#!/bin/sh\n", true);
  const struct {
    const char* name;
    std::string python, server;
  } cases[] = {
      {"empty interpreter", "", script_.string()},
      // Tested as a path relative to the working directory, not looked up on PATH.
      {"bare command name", "python3", script_.string()},
      {"missing script", interpreter.string(), (root_.path() / "no-server.py").string()},
  };
  // The root holds a file named `python` but none named `python3`, so the bare name fails here
  // even on a machine that has python3 on its PATH.
  ScopedWorkingDirectory cwd(root_.path());
  for (const auto& c : cases) {
    // A separate app per case gives each one its own registration. No child starts in these cases,
    // so TearDown has nothing to end in them.
    FakeApp app;
    env_.set("GAUGEWELL_PYTHON", c.python);
    env_.set("GAUGEWELL_SERVER", c.server);
    const auto [out, err] = spawn(app);

    EXPECT_EQ(err, "Gaugewell backend not found (python=" + c.python + ", server=" + c.server +
                       "); skipping auto-start \u2014 start the server manually.\n")
        << c.name;
    EXPECT_EQ(out, "") << c.name;
    auto* backend = app.state().get<BackendProcess>();
    ASSERT_NE(backend, nullptr) << c.name;
    EXPECT_FALSE(backend->child) << c.name;
  }
}

TEST_F(BackendLauncherSpawn, SpawnErrorGivesTheSystemsText) {
  const fs::path not_executable = root_.path() / "python";
  write_file(not_executable, "#!/bin/sh\n");
  // Both paths exist and so pass the check for presence; it is the execution that fails. A
  // directory cannot be executed, and neither can a file without an execute bit, and the system
  // gives the same error for both.
  for (const fs::path& interpreter : {root_.path() / "home", not_executable}) {
    // Must exist before the hook runs, otherwise the first case would end in the not-found message
    // instead.
    fs::create_directories(root_.path() / "home");
    FakeApp app;
    env_.set("GAUGEWELL_PYTHON", interpreter.string());
    env_.set("GAUGEWELL_SERVER", script_.string());
    const auto [out, err] = spawn(app);

    EXPECT_EQ(err, "Failed to start Gaugewell backend: Permission denied\n") << interpreter;
    EXPECT_EQ(out, "") << interpreter;
    auto* backend = app.state().get<BackendProcess>();
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->child);
  }
}

TEST_F(BackendLauncherSpawn, StartsTheServerAndTheExitHandlingKillsIt) {
  // The interpreter, found by a bare name in the working directory, reports its
  // arguments and then stays alive as the server would.
  // It also reports the stream key it was given, in its environment and never on its command line.
  write_file(root_.path() / "fake-python",
             "#!/bin/sh\n"
             "echo to-stdout; echo to-stderr >&2\n"
             "printf '%s|%s|%s' \"$#\" \"$1\" \"$GAUGEWELL_STREAM_KEY\" > args.tmp && mv args.tmp args\n"
             "exec sleep 600\n",
             true);
  ScopedWorkingDirectory cwd(root_.path());
  env_.set("GAUGEWELL_PYTHON", "fake-python");
  env_.set("GAUGEWELL_SERVER", script_.string());
  // The shell's own environment already carries a key, so this shows that the one passed to the
  // call replaces the inherited one in the child.
  env_.set("GAUGEWELL_STREAM_KEY", "a-parent's-key");

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  spawn_backend(app_, "this-run's-key");
  ASSERT_TRUE(backend().child);
  const auto pid = static_cast<pid_t>(backend().child->pid);
  // Waits at most 200 times 50 ms, or 10 s. The script writes `args.tmp` and renames it, so once
  // `args` exists it is complete. Both echo lines come earlier in the script, so the log can be
  // read from then on as well.
  for (int i = 0; i < 200 && !fs::exists(root_.path() / "args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto err = ::testing::internal::GetCapturedStderr();
  const auto out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "Started Gaugewell backend (pid " + std::to_string(pid) + ")\n");
  EXPECT_EQ(err, "");
  // The fields are the argument count, the first argument and the key. A count of 1 shows that the
  // script path is the whole command line after the interpreter, and so that the key is not on it.
  EXPECT_EQ(read_file(root_.path() / "args"), "1|" + script_.string() + "|this-run's-key");
  // The script ends in `exec`, so `sleep` keeps the shell's pid and open files. The links under
  // this pid therefore still show how the server was started: input inherited, output and errors
  // both going to the log.
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  EXPECT_EQ(fs::read_symlink(fds / "0"), fs::read_symlink("/proc/self/fd/0"));
  const fs::path log = root_.path() / "home/.local/state/Gaugewell/server.log";
  EXPECT_EQ(fs::read_symlink(fds / "1"), log);
  EXPECT_EQ(fs::read_symlink(fds / "2"), log);
  EXPECT_EQ(read_file(log), "to-stdout\nto-stderr\n");
  EXPECT_EQ(::kill(pid, 0), 0) << "the server should be running";
  ASSERT_EQ(app_.child_watches.size(), 1u) << "the server is watched";
  EXPECT_EQ(app_.child_watches[0].pid, pid);

  // Both the exit request and the final exit reach the handler; one SIGTERM ends the server.
  exit_handling(app_, RunEvent{RunEventKind::ExitRequested, std::nullopt});
  exit_handling(app_, RunEvent{RunEventKind::Exit, std::nullopt});
  int status = 0;
  // Blocks until the child ends. The child sleeps for 600 s, so without the signal this line would
  // hold the test for minutes.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Set as soon as the wait has succeeded, so that TearDown does not signal a pid the kernel is
  // free to hand out again.
  reaped_ = true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_TRUE(backend().child) << "the handle stays in the state";
}

}  // namespace
}  // namespace qs
