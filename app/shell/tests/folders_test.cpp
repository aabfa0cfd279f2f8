// The folders by the XDG rule, and the shell and the real usage server on one accounts.toml
// with a relative XDG_CONFIG_HOME (which both must ignore).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "accounts_file.hpp"
#include "folders.hpp"
#include "problem.hpp"
#include "temp_dir.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Checks how the folders for configuration, state and data are chosen, and that the shell and the
// server agree on them. The first two tests compare plain results: folders worked out from an
// environment, then folders written into an environment list. The last one joins these steps: it
// writes an accounts file at the resolved path, runs the Python server once as a child process,
// and compares the path and entry in its JSON snapshot with what was written.
TEST(Folders, FollowTheXdgRuleAndIgnoreARelativeValue) {
  struct Case {
    const char* what;
    FolderEnvironment environment;
    Folders expected;
  };
  const Folders under_home{"/home/ann/.config/Gaugewell", "/home/ann/.local/state/Gaugewell",
                           "/home/ann/.local/share/Gaugewell"};
  // The relative case tries a bare name, a leading dot and a trailing slash; each falls back to
  // the folder under home, as an empty value does.
  for (const auto& c : {
           Case{"unset", {.home = "/home/ann"}, under_home},
           Case{"absolute",
                {"/home/ann", "/x/config", "/x/state", "/x/data"},
                {"/x/config/Gaugewell", "/x/state/Gaugewell", "/x/data/Gaugewell"}},
           Case{"relative", {"/home/ann", "config", "./state", "data/"}, under_home},
           Case{"empty", {"/home/ann", "", "", ""}, under_home},
       }) {
    const Folders folders = resolve_folders(c.environment);
    EXPECT_EQ((std::vector{folders.config, folders.state, folders.data}),
              (std::vector{c.expected.config, c.expected.state, c.expected.data}))
        << c.what;
  }
}

TEST(Folders, AreHandedOverInTheirVariablesReplacingInheritedOnes) {
  const Folders folders{"/c/Gaugewell", "/s/Gaugewell", "/d/Gaugewell"};
  // The inherited GAUGEWELL_CONFIG_DIR is dropped, not left beside the new one; the other entries
  // keep their order and the three folder variables come last.
  EXPECT_EQ(with_folders({"PATH=/bin", "GAUGEWELL_CONFIG_DIR=/parent's", "HOME=/h"}, folders),
            (std::vector<std::string>{"PATH=/bin", "HOME=/h", "GAUGEWELL_CONFIG_DIR=/c/Gaugewell",
                                      "GAUGEWELL_STATE_DIR=/s/Gaugewell", "GAUGEWELL_DATA_DIR=/d/Gaugewell"}));
}

// The usage server's snapshot from one run with --once, in `environment` and working folder `cwd`.
nlohmann::json server_once(const std::vector<std::string>& environment, const fs::path& cwd) {
  int out[2];
  if (::pipe(out) != 0) return nullptr;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    ::execle("/usr/bin/python3", "python3", QS_SERVER_SCRIPT, "--once", static_cast<char*>(nullptr), env.data());
    // Reached only when exec has failed. _exit ends the child without running the test program's
    // exit handlers or flushing its copied output buffers.
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end of the pipe before waiting for the child, so a snapshot larger than the pipe
  // holds cannot leave the child stuck in a write.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  // With exceptions off, text that is not JSON gives a discarded value, so the caller's is_object
  // check also catches a server that failed to start.
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(Folders, TheShellAndTheServerItStartsOrThatRunsAloneReadOneAccountsFile) {
  TempDir root;
  const fs::path home = root.path() / "home";
  fs::create_directories(root.path() / "work-login");
  // Relative to the working folder, a reader that took the value would find another file here.
  const FolderEnvironment environment{.home = home.string(), .xdg_config_home = "relative/config"};
  const Folders folders = resolve_folders(environment);
  const std::string path = folders.config + "/accounts.toml";
  EXPECT_EQ(path, (home / ".config/Gaugewell/accounts.toml").string());
  ASSERT_EQ(problem(write_accounts_file(path, {{"claude", "Work", (root.path() / "work-login").string()}})), std::nullopt);

  const std::vector<std::string> alone{"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                       "XDG_CONFIG_HOME=relative/config", "XDG_STATE_HOME=relative/state"};
  // The first run is given absolute folders in the GAUGEWELL variables; the second has only HOME
  // and the relative XDG values, so the server must apply the rule itself.
  for (const auto& [what, server_environment] :
       {std::pair{"started by the shell", with_folders(alone, folders)}, std::pair{"run alone", alone}}) {
    const nlohmann::json snapshot = server_once(server_environment, root.path());
    ASSERT_TRUE(snapshot.is_object()) << what;
    EXPECT_EQ(snapshot["accounts_file"]["path"], path) << what;
    const auto& entries = snapshot["accounts_file"]["entries"];
    ASSERT_TRUE(entries.is_array() && entries.size() == 1) << what << ": " << entries.dump();
    EXPECT_EQ(entries[0]["label"], "Work") << what;
  }
  EXPECT_FALSE(fs::exists(root.path() / "relative")) << "nothing read or written under the relative value";
}

}  // namespace
}  // namespace qs
