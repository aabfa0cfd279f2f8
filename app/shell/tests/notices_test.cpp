// The server's notices as the shell and `status --watch --notify` take them (each id once),
// the shell's own stream reader against a real server on 127.0.0.1, and the preferences file
// the pages write through the bridge and the shell reads at start.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "config.hpp"
#include "fake_http_server.hpp"
#include "fake_shell.hpp"
#include "ipc_bridge.hpp"
#include "notice_ledger.hpp"
#include "notice_reader.hpp"
#include "program_preferences.hpp"
#include "temp_dir.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Builds a well-formed notice. The account is null for the provider's main account and an id such
// as "codex:work" for a further one.
Json notice(const std::string& id, const Json& account = nullptr) {
  return {{"id", id},           {"provider", "codex"},       {"account", account},
          {"window", "primary"}, {"kind", "low"},            {"title", "Codex quota low"},
          {"body", "Codex: 15 % left in the current window"}};
}

// Wraps notices in the smallest snapshot these tests need. The server name is a parameter because
// the ledger takes notices only from a snapshot carrying the default name.
std::string snapshot_with(const std::vector<Json>& notices, const std::string& server = "quotasphere-usage-server") {
  return Json{{"codex", {{"rate_limit_pct", 85}}}, {"notices", Json(notices)}, {"server", {{"name", server}}}}.dump();
}

// Flattens each notice to "id tag", so one comparison covers both. In the cases below the tag is
// the id without its last number: "codex-primary-low-1" gives "codex-primary-low".
std::vector<std::string> ids(const std::vector<Notice>& found) {
  std::vector<std::string> out;
  for (const auto& n : found) out.push_back(n.id + " " + n.tag);
  return out;
}

// The steps run in order against one ledger, so each depends on what the earlier ones left in its
// memory. The second step yields nothing only because the first recorded the id, and the third
// yields only the id that is new.
TEST(NoticeLedger, EachIdOnceAndOnlyFromOurServersSnapshots) {
  // A title that is a number makes the notice malformed. Its id is used nowhere else, so only the
  // shape can be the reason it is left out.
  Json malformed = notice("codex-primary-low-3");
  malformed["title"] = 5;
  const struct {
    std::string why, text;
    std::vector<std::string> fresh;
  } steps[] = {
      {"a new notice", snapshot_with({notice("codex-primary-low-1")}), {"codex-primary-low-1 codex-primary-low"}},
      {"the same one again, in the next snapshot", snapshot_with({notice("codex-primary-low-1")}), {}},
      {"a later one beside it; an account's is tagged by the account",
       snapshot_with({notice("codex-primary-low-1"), notice("codex:work-primary-low-2", "codex:work")}),
       {"codex:work-primary-low-2 codex:work-primary-low"}},
      {"another server's snapshot", snapshot_with({notice("codex-primary-low-9")}, "someone-else"), {}},
      {"a notice of the wrong shape, and no notices at all", snapshot_with({malformed, 7, notice("")}), {}},
      {"not JSON", "{notices", {}},
      {"no notices field", Json{{"server", {{"name", "quotasphere-usage-server"}}}}.dump(), {}},
  };
  NoticeLedger ledger;
  for (const auto& step : steps) EXPECT_EQ(ids(ledger.fresh(step.text)), step.fresh) << step.why;
}

// Remembered ids have a limit, or a long-running shell would gather them without end. After 600
// further ids "first" counts as new again, while "n599", the latest of them, is still known.
TEST(NoticeLedger, KeepsItsMemoryBounded) {
  NoticeLedger ledger;
  ASSERT_EQ(ledger.fresh(snapshot_with({notice("first")})).size(), 1u);
  for (int i = 0; i < 600; ++i) ledger.fresh(snapshot_with({notice("n" + std::to_string(i))}));
  // Long gone from every snapshot, it is forgotten; the recent ones are not.
  EXPECT_EQ(ledger.fresh(snapshot_with({notice("first")})).size(), 1u);
  // Adding "first" again must not push out an id as recent as this one.
  EXPECT_EQ(ledger.fresh(snapshot_with({notice("n599")})).size(), 0u);
}

TEST(NoticeReader, ShowsEachNoticeOnceAndHandsOnTheFiguresAcrossReconnections) {
  // Each connection gets the head and one snapshot, then the server hangs up: the first lists one
  // notice, every later one that notice and a second.
  std::atomic<int> connections = 0;
  // The post-increment makes the first connection see 0 and list one notice; later ones see 1 or
  // more and list two. The counter is atomic because this handler has to run while follow_notices
  // is blocking the test's own thread, whose stop condition reads it too.
  FakeServer server([&connections](int fd) {
    std::vector<Json> listed = {notice("codex-primary-low-1")};
    if (connections++ > 0) listed.push_back(notice("codex:work-primary-low-2", "codex:work"));
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n: hello\n\ndata: " +
                             snapshot_with(listed) + "\n\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  });
  std::vector<std::string> shown, fed;
  const StreamReaders readers{[&shown](const Notice& n) { shown.push_back(n.id); },
                              [&fed](std::optional<status::Snapshot> figures) {
                                // An empty optional means that the connection was lost. Otherwise
                                // the number of providers is recorded, which is enough to tell
                                // that figures arrived.
                                fed.push_back(figures ? std::to_string(figures->providers.size()) : "lost");
                              }};
  // The reader goes on while the condition holds. It ends once two notices have been shown, here
  // after the second connection, and the limit of four connections ends the test even if the
  // second notice never comes. The first notice arrives on both connections but is shown once.
  follow_notices(server.port(), "/api/stream?key=k", readers, [&] { return shown.size() < 2 && connections < 4; });
  EXPECT_EQ(shown, (std::vector<std::string>{"codex-primary-low-1", "codex:work-primary-low-2"}));
  // The figures of each snapshot (the three providers), and their loss with each connection.
  EXPECT_EQ(fed, (std::vector<std::string>{"3", "lost", "3", "lost"}));
}

// Drives the preferences the way a page does, through the IPC dispatcher with the main window's
// label and origin, on a file in a temporary directory. The shell's own functions then read the
// same path.
class PreferencesFile : public ::testing::Test {
 protected:
  Reply call(const std::string& cmd, const Json& args) {
    // The callback writes to this local, so the answer has to come before dispatch_ipc returns. If
    // none has come by then, the call counts as a failure with the text "no answer".
    std::optional<Reply> reply;
    dispatch_ipc(app_, preferences_commands(path_), default_capability(), {"main", std::string(kOrigin)},
                 {{"cmd", cmd}, {"args", args}}, [&reply](const Reply& answer) { reply = answer; });
    return reply.value_or(Reply::failure("no answer"));
  }
  // Puts raw text in the file without the checks of write_preferences. The directory may not exist
  // yet, and the temporary stream closes at the end of its statement, so the text is complete
  // before anything reads it.
  void write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
  }

  TempDir dir_;
  // Derived from the accounts file's path, as its sibling preferences.json. It uses dir_, which
  // therefore has to be declared before it.
  std::string path_ = preferences_file_path((dir_.path() / "Gaugewell" / "accounts.toml").string());
  FakeApp app_;
};

TEST_F(PreferencesFile, APagesPreferencesAreWrittenPrivatelyAndReadBackCleaned) {
  EXPECT_EQ(path_, (dir_.path() / "Gaugewell" / "preferences.json").string());
  EXPECT_EQ(call("read_preferences", Json::object()).value, nullptr);  // none written yet
  const Json page = {{"alertThreshold", 35},  {"alertTimerMin", 15},      {"launchAtLogin", false},
                     {"showInDock", true},    {"notifySystem", true},     {"notifySound", true},
                     {"warnRunOut", false},   {"motion", "never"},        {"rings", {{"codex", {"secondary"}}}},
                     {"theme", "dark"},       {"gaugewell_secret", "no"}};
  // The page hands over its preferences as a JSON string inside the arguments, not as a nested
  // object, hence the dump.
  ASSERT_TRUE(call("write_preferences", {{"preferences", page.dump()}}).ok);
  struct stat status{};
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // group and others get nothing.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Only keys the program knows are kept. "theme" and "gaugewell_secret" are dropped without
  // failing the write, and everything else comes back unchanged.
  Json expected = page;
  expected.erase("theme");
  expected.erase("gaugewell_secret");
  EXPECT_EQ(call("read_preferences", Json::object()).value, expected);
  const ProgramPreferences read = read_program_preferences(path_);
  EXPECT_EQ(read.launch_at_login, false);
  // The page's "showInDock" is the taskbar setting here.
  EXPECT_EQ(read.show_in_taskbar, true);
  EXPECT_TRUE(read.notify_sound);
  EXPECT_EQ(read.alert_threshold, 35);
  EXPECT_FALSE(read.warn_run_out);
  // The page sent no such key, so this is the default.
  EXPECT_TRUE(read.tray_colour);
  EXPECT_EQ(read.rings, (std::map<std::string, std::vector<std::string>>{{"codex", {"secondary"}}}));
}

// Each wrong value is dropped on its own and the write still succeeds: 300 is out of range, "30"
// and "yes" are strings, and "sometimes" is no known motion.
TEST_F(PreferencesFile, ValuesOfTheWrongKindAreLeftOut) {
  const Json page = {{"alertThreshold", 300}, {"alertTimerMin", "30"}, {"launchAtLogin", "yes"},
                     {"motion", "sometimes"}, {"rings", {{"codex", "secondary"}, {"claude", {"primary", 5}}}}};
  ASSERT_TRUE(call("write_preferences", {{"preferences", page.dump()}}).ok);
  // "rings" is itself an object and stays, but both entries go: codex has a string where a list
  // belongs, and the 5 in claude's list spoils the whole entry, "primary" included.
  EXPECT_EQ(call("read_preferences", Json::object()).value, Json({{"rings", Json::object()}}));
  // Text that is no JSON object is refused as a whole, unlike a single wrong value inside one.
  EXPECT_FALSE(call("write_preferences", {{"preferences", "[1, 2]"}}).ok);
  EXPECT_FALSE(call("write_preferences", {{"preferences", "{not json"}}).ok);
}

// A cut-off object, JSON of another kind and an empty file all count as no preferences: pages read
// null, the shell gets its defaults, and neither the login entry nor the taskbar is touched.
TEST_F(PreferencesFile, ABrokenFileIsHarmless) {
  for (const std::string text : {"{\"launchAtLogin\": tru", "[true]", "", "\"x\""}) {
    write(text);
    EXPECT_EQ(call("read_preferences", Json::object()).value, nullptr) << text;
    const ProgramPreferences read = read_program_preferences(path_);
    EXPECT_FALSE(read.launch_at_login.has_value()) << text;
    EXPECT_TRUE(read.notify_system) << text;
    EXPECT_EQ(read.alert_threshold, kAlertBelow) << text;
    // The app outlives the loop, so the window added in the first round is found again in the
    // later ones.
    FakeWindow& main = app_.window("main") ? *static_cast<FakeWindow*>(app_.window("main")) : app_.add("main");
    main.skip_taskbar = true;
    apply_login_entry(Autostart{(dir_.path() / "autostart" / "q.desktop").string(), "/usr/bin/q"}, path_);
    apply_taskbar_preference(app_, path_);
    EXPECT_TRUE(main.skip_taskbar) << text;
    // Even the directory is missing, so nothing was written there, not even an entry that was
    // removed again.
    EXPECT_FALSE(fs::exists(dir_.path() / "autostart")) << text;
  }
}

TEST_F(PreferencesFile, TheShellAppliesLoginEntryAndTaskbarAtStart) {
  FakeWindow& main = app_.add("main");
  // Starts opposite to what the first file asks for, so the first check cannot pass unless the
  // preference was applied.
  main.skip_taskbar = true;
  const Autostart autostart{(dir_.path() / "autostart" / "q.desktop").string(), "/usr/bin/q"};
  write(R"({"launchAtLogin": true, "showInDock": true})");
  apply_login_entry(autostart, path_);
  apply_taskbar_preference(app_, path_);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_TRUE(fs::exists(autostart.entry_path));
  // Turning both off has to undo the first round: the entry file is removed, and skip_taskbar, the
  // inverse of "showInDock", is set again.
  write(R"({"launchAtLogin": false, "showInDock": false})");
  apply_login_entry(autostart, path_);
  apply_taskbar_preference(app_, path_);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_FALSE(fs::exists(autostart.entry_path));
}

}  // namespace
}  // namespace qs
