// The dashboard's desktop commands through the real IPC bridge, the autostart entry
// they write, and the tray menu's items, against a fake shell.
#include "desktop_commands.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "dashboard.hpp"
#include "fake_shell.hpp"
#include "problem.hpp"
#include "ipc_bridge.hpp"
#include "life_policy.hpp"
#include "tray_menu.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// care about the difference check for existence separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh fake app with the dashboard and one widget, and an autostart entry and
// accounts file that live under a directory of its own. The constructor only names that directory;
// nothing exists in it until a test or a command writes there.
class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() {
    app_.add("main");
    app_.add("widget-claude");
    // The process id keeps test processes running side by side apart. The removal that follows
    // clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("qs-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    autostart_.entry_path = (dir_ / "autostart" / "com.quotasphere.desktop.desktop").string();
    autostart_.program = "/usr/bin/quotasphere";
  }
  ~DesktopCommands() override { fs::remove_all(dir_); }

  // Sends one command through the bridge as the window `label` showing a document from `origin`,
  // and returns the answer. The command table is built anew for each call, so a test may change
  // `autostart_` between calls and the next one sees it.
  Reply call(const std::string& cmd, const Json& args, const std::string& label = "main",
             const std::string& origin = std::string(kOrigin)) {
    const CommandTable commands = desktop_commands(autostart_, (dir_ / "Gaugewell" / "accounts.toml").string());
    // The callback writes to this local, so the answer has to arrive before `dispatch_ipc`
    // returns. A command that never answers shows up as the failure "no answer" instead of passing
    // unnoticed.
    std::optional<Reply> reply;
    dispatch_ipc(app_, commands, default_capability(), {label, origin}, {{"cmd", cmd}, {"args", args}},
                 [&reply](const Reply& answer) { reply = answer; });
    return reply.value_or(Reply::failure("no answer"));
  }
  // The cast holds because FakeApp stores nothing but FakeWindow objects. The label must exist:
  // the pointer is null for a removed window and is dereferenced unchecked.
  FakeWindow& window(std::string_view label) { return *static_cast<FakeWindow*>(app_.window(label)); }
  bool entry_exists() const { return fs::exists(autostart_.entry_path); }

  FakeApp app_;
  fs::path dir_;
  Autostart autostart_;
};

// One acceptable message per command, used to tell a refusal of the caller from a refusal of the
// arguments. The notification must stay first, since another test takes it by index 0.
const Json kValidArgs[] = {
    {{"cmd", "notify"}, {"args", {{"id", "claude-primary-low"}, {"title", "Claude"}, {"body", "18 % left"}, {"sound", true}}}},
    {{"cmd", "set_tray_accounts"}, {"args", {{"accounts", Json::array()}}}},
    {{"cmd", "set_autostart"}, {"args", {{"enabled", false}, {"initial", false}}}},
    {{"cmd", "set_show_in_taskbar"}, {"args", {{"visible", false}}}},
    {{"cmd", "set_content_height"}, {"args", {{"height", 600}}}},
    {{"cmd", "write_accounts"}, {"args", {{"accounts", "[]"}}}},
};

// Sends every valid message from wrong windows, from a wrong origin and then from the dashboard
// itself. As the arguments are the same each time, only the caller can explain the difference.
TEST_F(DesktopCommands, OnlyTheDashboardsOwnDocumentMayCallThem) {
  for (const auto& message : kValidArgs) {
    const std::string cmd = message["cmd"];
    // Near misses for `main`: a real widget, a bare widget prefix, another case, a longer name and
    // no name. The label has to match exactly, not by prefix or without regard to case.
    for (const char* label : {"widget-claude", "widget-", "Main", "mainx", ""}) {
      const Reply reply = call(cmd, message["args"], label);
      EXPECT_FALSE(reply.ok) << cmd << " from " << label;
      EXPECT_EQ(reply.error, "command " + cmd + " not allowed for window `" + label + "`");
    }
    // The right label is not enough: a document from another origin loaded in the dashboard's
    // window is refused too.
    EXPECT_FALSE(call(cmd, message["args"], "main", "http://127.0.0.1:8000").ok) << cmd;
    const Reply reply = call(cmd, message["args"]);
    EXPECT_TRUE(reply.ok) << cmd << ": " << reply.error;
  }
  // Only the calls from `main` reached the shell.
  EXPECT_EQ(app_.notifications.size(), 1u);
  // One menu although the message was sent seven times: five wrong labels, one wrong origin and
  // one proper call. The single notification above counts the same way.
  EXPECT_EQ(app_.tray_menus.size(), 1u);
  EXPECT_TRUE(window("main").skip_taskbar);
  EXPECT_EQ(window("main").content_heights, std::vector<int>{600});
  EXPECT_TRUE(window("widget-claude").content_heights.empty());
  // An empty account list must write no account table. The leading newline limits the search to a
  // header at the start of a line, so the same words inside a comment line would not count.
  EXPECT_EQ(read_file(dir_ / "Gaugewell" / "accounts.toml").find("\n[[account]]"), std::string::npos);
  // Needed beside the search above, which would also find nothing in a file that was never
  // written.
  EXPECT_TRUE(fs::exists(dir_ / "Gaugewell" / "accounts.toml"));
}

// A refused list must leave the earlier file byte for byte as it was, so a good list is written
// first and its text compared after each refusal.
TEST_F(DesktopCommands, WriteAccountsWritesTheListOrNothing) {
  const fs::path file = dir_ / "Gaugewell" / "accounts.toml";
  // The `accounts` argument is a string holding JSON, not a JSON array, so the command has to
  // parse it a second time.
  const std::string work = R"([{"provider": "claude", "label": "Work", "config_dir": "/home/me/.claude-work"}])";
  ASSERT_TRUE(call("write_accounts", {{"accounts", work}}).ok);
  const std::string written = read_file(file);
  EXPECT_NE(written.find("provider = \"claude\"\nlabel = \"Work\"\nconfig_dir = \"/home/me/.claude-work\"\n"), std::string::npos);
  // Refused in turn: a provider that takes no further accounts, a label with a line break (the raw
  // string's `\n` is a JSON escape), an object where a list belongs, and text that does not parse.
  for (const char* refused : {R"([{"provider": "antigravity", "label": "A", "config_dir": "/a"}])",
                              R"([{"provider": "codex", "label": "Two\nlines", "config_dir": "/a"}])",
                              R"({"provider": "codex"})", "not json"}) {
    EXPECT_FALSE(call("write_accounts", {{"accounts", refused}}).ok) << refused;
    EXPECT_EQ(read_file(file), written) << refused;
  }
}

// Two stages are covered. A missing or wrongly typed argument gives the "invalid args" text, and
// null counts as wrongly typed; a height of 0, -600 or 612.5 is a number and fails on its value
// instead. None of them may leave an effect behind.
TEST_F(DesktopCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  const struct {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"notify", {{"id", "a"}, {"title", "t"}, {"body", "b"}}, "invalid args `sound` for command `notify`: expected a boolean"},
      {"notify", {{"id", "a"}, {"title", "t"}, {"body", "b"}, {"sound", "yes"}},
       "invalid args `sound` for command `notify`: expected a boolean"},
      {"notify", {{"id", "a"}, {"title", 5}, {"body", "b"}, {"sound", false}},
       "invalid args `title` for command `notify`: expected a string"},
      {"set_autostart", {{"enabled", true}}, "invalid args `initial` for command `set_autostart`: expected a boolean"},
      {"set_show_in_taskbar", {{"visible", "false"}},
       "invalid args `visible` for command `set_show_in_taskbar`: expected a boolean"},
      {"set_content_height", Json::object(), "invalid args `height` for command `set_content_height`: expected a number"},
      {"set_content_height", {{"height", "600"}}, "invalid args `height` for command `set_content_height`: expected a number"},
      {"set_content_height", {{"height", nullptr}}, "invalid args `height` for command `set_content_height`: expected a number"},
      {"set_content_height", {{"height", 0}}, "height must be a whole number of pixels above 0, not 0"},
      {"set_content_height", {{"height", -600}}, "height must be a whole number of pixels above 0, not -600"},
      {"set_content_height", {{"height", 612.5}}, "height must be a whole number of pixels above 0, not 612.5"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.cmd, c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_TRUE(app_.notifications.empty());
  EXPECT_TRUE(app_.tray_statuses.empty());
  EXPECT_FALSE(entry_exists());
  EXPECT_FALSE(window("main").skip_taskbar);
  EXPECT_TRUE(window("main").content_heights.empty());
}

// The height asked for is capped at the work area and then raised to the designed size, so the
// floor wins where the two conflict. With a work area of 1040, asking 1800 gives 1040 and asking
// 300 gives the designed height; with 420, asking 712 also gives the designed height. The 1e12 row
// does not fit an int, so the cap has to apply before any conversion.
TEST_F(DesktopCommands, TheDashboardsHeightStaysBetweenItsDesignedSizeAndTheWorkArea) {
  const int designed = dashboard_window().height;
  const struct {
    int work_area_height;
    double asked;
    int height;
  } cases[] = {
      {1040, 712, 712},       // a second row of orbs
      {1040, double(designed), designed},
      {1040, 300, designed},  // back down when accounts go: never below the designed size
      {1040, 1, designed},
      {1040, 1040, 1040},
      {1040, 1800, 1040},     // more rows than the screen holds: the grid scrolls
      {1040, 1e12, 1040},
      {420, 712, designed},   // a monitor smaller than the design still gets it
      {0, 712, 712},          // no monitor known: nothing to cap at
  };
  for (const auto& c : cases) {
    window("main").area = {1920, c.work_area_height};
    // The fake keeps a list of every height set; emptying it lets each row expect exactly one
    // entry.
    window("main").content_heights.clear();
    const Reply reply = call("set_content_height", {{"height", c.asked}});
    ASSERT_TRUE(reply.ok) << c.asked << ": " << reply.error;
    // The answer carries the height actually applied, not the one asked for, so the page can learn
    // that it was limited.
    EXPECT_EQ(reply.value, c.height) << c.asked << " in " << c.work_area_height;
    EXPECT_EQ(window("main").content_heights, std::vector<int>{c.height}) << c.asked << " in " << c.work_area_height;
  }

  // The label is still allowed to call, so the request passes the caller check and fails only when
  // the command looks for its window.
  app_.remove("main");
  const Reply gone = call("set_content_height", {{"height", 600}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, "window `main` not found");
}

TEST_F(DesktopCommands, EachCommandReachesItsEffect) {
  EXPECT_TRUE(call("notify", kValidArgs[0]["args"]).ok);
  ASSERT_EQ(app_.notifications.size(), 1u);
  EXPECT_EQ(app_.notifications[0].id, "claude-primary-low");
  EXPECT_EQ(app_.notifications[0].title, "Claude");
  EXPECT_EQ(app_.notifications[0].body, "18 % left");
  EXPECT_TRUE(app_.notifications[0].sound);

  // Shown in the taskbar is the opposite of the skip hint.
  for (bool visible : {false, true, false}) {
    // Starts with false because a fake window begins with the skip hint off; the first round
    // therefore has to change it, and the next two turn it back and forth.
    EXPECT_TRUE(call("set_show_in_taskbar", {{"visible", visible}}).ok);
    EXPECT_EQ(window("main").skip_taskbar, !visible);
  }
  EXPECT_FALSE(window("widget-claude").skip_taskbar);
}

// An entry exists afterwards exactly when `enabled` is true, except when a development build calls
// with `initial` set: then whatever was there stays, present or absent.
TEST_F(DesktopCommands, AutostartEntryFollowsThePreferenceButAStartUpOfADevelopmentBuildWritesNothing) {
  const struct {
    bool development_build, existing, enabled, initial, afterwards;
  } cases[] = {
      {false, false, true, true, true},    // the installed program at start-up
      {false, true, false, true, false},
      {false, false, true, false, true},   // the person ticks the box
      {false, true, false, false, false},  // ...and clears it
      {false, false, false, false, false}, // nothing to remove is no error
      {true, false, true, true, false},    // a build tree at start-up leaves no entry
      {true, true, false, true, true},     // ...and removes none
      {true, false, true, false, true},    // the person's own choice always acts
      {true, true, false, false, false},
  };
  for (const auto& c : cases) {
    // Removes the autostart directory along with the entry, so every row that writes also shows
    // that missing parent directories are created.
    fs::remove_all(dir_);
    autostart_.development_build = c.development_build;
    if (c.existing) {
      // Passes `initial` as false because this has to write the entry for development builds too,
      // which would skip it at start-up.
      EXPECT_EQ(problem(apply_autostart(autostart_, true, false)), std::nullopt);
    }
    const Reply reply = call("set_autostart", {{"enabled", c.enabled}, {"initial", c.initial}});
    const std::string context = "development " + std::to_string(c.development_build) + " existing " +
                                std::to_string(c.existing) + " enabled " + std::to_string(c.enabled) + " initial " +
                                std::to_string(c.initial);
    EXPECT_TRUE(reply.ok) << context << ": " << reply.error;
    EXPECT_EQ(entry_exists(), c.afterwards) << context;
  }
  autostart_.development_build = false;
  EXPECT_TRUE(call("set_autostart", {{"enabled", true}, {"initial", false}}).ok);
  EXPECT_EQ(read_file(autostart_.entry_path), autostart_entry_text("/usr/bin/quotasphere"));
  // Only the finished entry may remain; a `.part` file beside it would be a leftover of writing.
  EXPECT_FALSE(fs::exists(autostart_.entry_path + ".part"));
}

// Two separate causes: a directory that cannot be made, and a program path that is not known.
TEST_F(DesktopCommands, AutostartFailuresAreReported) {
  fs::create_directories(dir_);
  // A regular file in the directory's place fails for any user, root included, which taking away
  // write permission would not.
  std::ofstream(dir_ / "autostart") << "a file where the directory belongs";
  const Reply reply = call("set_autostart", {{"enabled", true}, {"initial", false}});
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.error.empty());

  // Clears the blocking file, so the second failure can only come from the missing program.
  fs::remove_all(dir_);
  autostart_.program.reset();
  const Reply unknown = call("set_autostart", {{"enabled", true}, {"initial", false}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_FALSE(entry_exists());
}

// XDG_CONFIG_HOME counts only when it is an absolute path. Unset, relative or empty, it gives way
// to `.config` under the home directory.
TEST(AutostartEntry, LivesInTheUsersAutostartDirectory) {
  const struct {
    std::optional<std::string> xdg_config_home, home;
    const char* path;
  } cases[] = {
      {"/home/ann/conf", "/home/ann", "/home/ann/conf/autostart/com.quotasphere.desktop.desktop"},
      {std::nullopt, "/home/ann", "/home/ann/.config/autostart/com.quotasphere.desktop.desktop"},
      {"relative/conf", "/home/ann", "/home/ann/.config/autostart/com.quotasphere.desktop.desktop"},
      {"", "/home/ann", "/home/ann/.config/autostart/com.quotasphere.desktop.desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_path(c.xdg_config_home, c.home), c.path);
}

// A desktop reads the entry with a key-file parser, expands `%%` and splits Exec like a shell.
TEST(AutostartEntry, ExecNamesTheProgramExactlyWhateverItsPath) {
  // Each path stresses a different layer: spaces, quotes and shell operators the shell-like
  // splitting, backslash sequences the key-file unescaping, and the percent sign the field codes.
  // A literal `\s` in a path would come back as a space if the backslash were not escaped.
  for (const char* program : {"/usr/bin/quotasphere", "/opt/Quota Sphere/quotasphere", "/tmp/it's/q",
                              "/tmp/a\"b`c$d\\e/q", "/tmp/\\s\\n\\\\/q", "/tmp/100%/q", "/tmp/tab\there/q", "/tmp/x;y&z|(w)#/q"}) {
    const std::string text = autostart_entry_text(program);
    g_autoptr(GKeyFile) entry = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(entry, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    // Reading the value undoes the key-file escapes, the outermost layer. The layers must be
    // undone in this order, or a backslash meant for one would be consumed by another.
    g_autofree char* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr) << text;
    std::string command(exec);
    // Keeps one percent sign of each pair and searches on after it, so `100%%/q` becomes `100%/q`
    // and four signs become two, not one.
    for (auto at = command.find("%%"); at != std::string::npos; at = command.find("%%", at + 1)) command.erase(at, 1);
    g_auto(GStrv) argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) << command;
    // More than one word would mean that a space or an operator in the path had escaped its
    // quoting.
    ASSERT_EQ(g_strv_length(argv), 1u) << command;
    EXPECT_STREQ(argv[0], program) << command;

    g_autofree char* type = g_key_file_get_string(entry, "Desktop Entry", "Type", nullptr);
    EXPECT_STREQ(type, "Application");
  }
}

// Checks the menu as it is before any account is known, then chooses items by id. Showing acts on
// the window directly, whereas popping out only sends the dashboard's page an event naming the
// provider.
TEST(TrayMenu, ItemsDoWhatTheySay) {
  const std::vector<std::string> labels = [] {
    std::vector<std::string> all;
    for (const auto& item : tray_options().menu) all.push_back(item.label);
    return all;
  }();
  EXPECT_EQ(labels, (std::vector<std::string>{"Show dashboard", "Pop out Claude", "Pop out Codex",
                                              "Pop out Antigravity", "Quit Quotasphere"}));

  FakeApp app;
  FakeWindow& main = app.add("main");
  main.visible = false;
  choose_tray_item(app, "show_dashboard");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);

  for (const auto& item : tray_options().menu) {
    if (item.id.starts_with("pop_out:")) choose_tray_item(app, item.id);
  }
  EXPECT_EQ(main.scripts,
            (std::vector<std::string>{
                R"(window.dispatchEvent(new CustomEvent("quotasphere:tray", { detail: {"action":"pop_out","provider":"claude"} }));)",
                R"(window.dispatchEvent(new CustomEvent("quotasphere:tray", { detail: {"action":"pop_out","provider":"codex"} }));)",
                R"(window.dispatchEvent(new CustomEvent("quotasphere:tray", { detail: {"action":"pop_out","provider":"antigravity"} }));)",
            }));
  // Unknown providers, an empty account part, wrong case and an account under a provider that has
  // none. Each must be ignored entirely, with no script run and no quit.
  for (const char* unknown : {"pop_out:gemini", "pop_out:", "pop_out:Claude", "pop_out:antigravity:x", "pop_out:claude:",
                              "pop_out:gemini:x", "Quit", ""}) {
    choose_tray_item(app, unknown);
  }
  // Still the three scripts from the valid pop-outs above.
  EXPECT_EQ(main.scripts.size(), 3u);
  EXPECT_EQ(app.quits, 0);

  choose_tray_item(app, "quit");
  EXPECT_EQ(app.quits, 1);
}

// Keeps the menu's order, so comparing the result also checks where each item stands.
std::vector<std::string> labels_of(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> labels;
  for (const auto& item : menu) labels.push_back(item.label);
  return labels;
}

// Account items go after the three providers and before Quit, with the account's label in
// parentheses.
TEST_F(DesktopCommands, TheTrayOffersAPopOutItemForEveryOrb) {
  const Json accounts = Json::parse(R"([
      {"id": "claude:work", "provider": "claude", "label": "Work"},
      {"id": "codex:side-project", "provider": "codex", "label": "Side project"}])");
  const Reply reply = call("set_tray_accounts", {{"accounts", accounts}});
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_EQ(app_.tray_menus.size(), 1u);
  // Refers into the fake's list of menus and is valid only until the next `set_tray_accounts`,
  // which may move that list. The last check therefore fetches the newest menu again.
  const auto& menu = app_.tray_menus.back();
  EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Show dashboard", "Pop out Claude", "Pop out Codex",
                                                       "Pop out Antigravity", "Pop out Claude (Work)",
                                                       "Pop out Codex (Side project)", "Quit Quotasphere"}));

  // Each account's item asks the dashboard for that account's widget.
  for (const auto& item : menu) {
    // Only account items have a label ending in a parenthesis, so the providers' own items are
    // passed over.
    if (item.label.ends_with(")")) choose_tray_item(app_, item.id);
  }
  EXPECT_EQ(window("main").scripts,
            (std::vector<std::string>{
                R"(window.dispatchEvent(new CustomEvent("quotasphere:tray", { detail: {"action":"pop_out","provider":"claude:work"} }));)",
                R"(window.dispatchEvent(new CustomEvent("quotasphere:tray", { detail: {"action":"pop_out","provider":"codex:side-project"} }));)",
            }));

  // The accounts go: the providers stay.
  ASSERT_TRUE(call("set_tray_accounts", {{"accounts", Json::array()}}).ok);
  EXPECT_EQ(app_.tray_menus.back(), tray_options().menu);
}

// Accounts are counted from 1 in the messages. An id must be the provider's name, a colon and
// something after it, and a missing label is treated like an empty one. In the row with two
// accounts the first is fine, yet no menu is set: the list is taken whole or not at all.
TEST_F(DesktopCommands, TheTrayRefusesAListThatNamesNoOrb) {
  const struct {
    Json accounts;
    const char* error;
  } cases[] = {
      {Json::object(), "invalid args `accounts` for command `set_tray_accounts`: expected an array"},
      {"[]", "invalid args `accounts` for command `set_tray_accounts`: expected an array"},
      {Json::array({"claude:work"}), "account 1: expected an object"},
      {Json::parse(R"([{"id": "claude:work", "provider": "claude", "label": "Work"},
                       {"id": "gemini:x", "provider": "gemini", "label": "X"}])"),
       "account 2: no provider `gemini` with further accounts"},
      {Json::parse(R"([{"id": "antigravity:x", "provider": "antigravity", "label": "X"}])"),
       "account 1: no provider `antigravity` with further accounts"},
      {Json::parse(R"([{"id": "codex:work", "provider": "claude", "label": "Work"}])"),
       "account 1: id `codex:work` is not one of claude's"},
      {Json::parse(R"([{"id": "claude:", "provider": "claude", "label": "Work"}])"), "account 1: id `claude:` is not one of claude's"},
      {Json::parse(R"([{"id": "claude:work", "provider": "claude", "label": ""}])"), "account 1: no label"},
      {Json::parse(R"([{"id": "claude:work", "provider": "claude"}])"), "account 1: no label"},
  };
  for (const auto& c : cases) {
    const Reply reply = call("set_tray_accounts", {{"accounts", c.accounts}});
    EXPECT_FALSE(reply.ok) << c.accounts.dump();
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_TRUE(app_.tray_menus.empty());
}

TEST(ShowDashboard, ShowsAndFocusesTheDashboardAlone) {
  FakeApp app;
  FakeWindow& main = app.add("main");
  FakeWindow& widget = app.add("widget-codex");
  // Fake windows start out visible, so both are hidden first; otherwise the checks below would
  // prove nothing.
  main.visible = widget.visible = false;
  show_dashboard(app);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(widget.visible);

  FakeApp empty;  // before the dashboard exists, there is nothing to show
  show_dashboard(empty);
}

}  // namespace
}  // namespace qs
