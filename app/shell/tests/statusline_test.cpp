/*
 * Checks the status line from two sides: in process, where canned input, a usage snapshot and a
 * fixed clock go through statusline_once and a StateFolder, and from outside, where the built
 * program is spawned and fed over pipes. The in-process runs are handed the time, so countdowns
 * and ages come out as exact strings. State lives in a folder under a TempDir: one run may write a
 * reading there that a later run or a direct parse picks up, so the order of runs within a test
 * matters. The JSON literals near the top are shared, and changing one shifts the expected strings
 * of several tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>

#include <nlohmann/json.hpp>

#include "status/statusline_command.hpp"
#include "temp_dir.hpp"

namespace qs::status {
namespace {

using nlohmann::json;

// 2027-01-15T08:00:00Z
constexpr double kNow = 1799913600;

// An empty rate_limits leaves the key out altogether, which is a different input from a window set
// to null. The model goes through dump(), so quotes and control characters arrive escaped and the
// text stays valid JSON; rate_limits is pasted in raw and must be valid JSON by itself.
std::string claude_input(const std::string& rate_limits, const std::string& model = "Opus") {
  return R"({"session_id": "s", "transcript_path": "/t", "cwd": "/w", "model": {"id": "claude-opus-4", "display_name": )" +
         json(model).dump() + R"(}, "workspace": {"current_dir": "/w"}, "version": "2.1.216", "cost": {"total_cost_usd": 1.37})" +
         (rate_limits.empty() ? "" : ", \"rate_limits\": " + rate_limits) + "}";
}

// Five hours reset at 09:20 (1:20 from now), the week on the 19th, Sonnet's week not started.
const std::string kFullLimits = R"({"five_hour": {"used_percentage": 14.0, "resets_at": 1799918400},
  "seven_day": {"used_percentage": 3, "resets_at": 1800259200},
  "seven_day_sonnet": {"used_percentage": 3, "resets_at": null}})";

// Codex 76 % used at its lowest, Antigravity 45 %; a further Codex account the line leaves out.
const std::string kSnapshot = R"({
  "claude": {"available": true, "windows": [{"id": "primary", "used_pct": 99, "resets_at": "2027-01-15T10:00:00Z"}]},
  "codex": {"available": true, "stale": false, "windows": [
    {"id": "primary", "used_pct": 76, "resets_at": "2027-01-15T09:00:00Z"},
    {"id": "secondary", "used_pct": 30, "resets_at": "2027-01-19T09:00:00Z"}]},
  "antigravity": {"available": true, "windows": [{"id": "primary", "used_pct": 45, "resets_at": "2027-01-15T11:00:00Z"}]},
  "accounts": [{"provider": "codex", "label": "Work", "available": true, "windows": [{"id": "primary", "used_pct": 5}]}],
  "server": {"name": "quotasphere-usage-server", "version": "2.0.0", "mode": "live"}})";

// With colour off the expected strings need no escape sequences; ColoursFollowTheStage covers
// those separately.
StatuslineOptions plain() {
  StatuslineOptions options;
  options.colour = false;
  return options;
}

// A missing file comes back as JSON null instead of failing in the parser, so a caller can test
// is_object() before looking inside.
json recorded(const TempDir& dir) {
  const auto path = dir.path() / std::string(kClaudeReadingsFile);
  if (!std::filesystem::exists(path)) return nullptr;
  return json::parse(read_file(path));
}

TEST(Statusline, EachInputGivesItsLineAndRecord) {
  const std::string second_account = "/home/me/.claude-work";
  // Numbers in nlohmann::json compare by value across integer and floating types, so the input's 3
  // matches the 3.0 written here.
  const json full_record = {{"five_hour", {{"used_percentage", 14.0}, {"resets_at", 1799918400}}},
                            {"seven_day", {{"used_percentage", 3.0}, {"resets_at", 1800259200}}},
                            {"seven_day_sonnet", {{"used_percentage", 3.0}, {"resets_at", nullptr}}}};
  // Countdowns are the reset minus kNow: 1799918400 - 1799913600 = 4800 s gives 1:20, and
  // 1800259200 - 1799913600 = 345600 s gives 4d00h. The lines here carry one countdown at most, so
  // the week shows its own only where the five-hour window is null. The 1 MB case inserts its
  // padding right after the opening brace: the JSON stays valid, and only its size can explain the
  // missing model and Claude figures.
  const struct {
    const char* name;
    std::string input;
    std::optional<std::string> config_dir;
    // In the control character case ESC, BEL, CR, LF and U+009B have to vanish while the printable
    // rest of each sequence stays, which is why "]0;owned" and "2J" remain in the expected name.
    std::string line;
    json windows;  // what the file records for the account; null: nothing recorded
  } cases[] = {
      {"full", claude_input(kFullLimits), std::nullopt, "Opus · 5h 14% ↻1:20 · 7d 3% · Codex 76% · Antigravity 45%\n",
       full_record},
      {"without rate_limits", claude_input(""), std::nullopt, "Opus · Codex 76% · Antigravity 45%\n", nullptr},
      {"null windows", claude_input(R"({"five_hour": null, "seven_day": {"used_percentage": 40, "resets_at": 1800259200}})"),
       std::nullopt, "Opus · 7d 40% ↻4d00h · Codex 76% · Antigravity 45%\n",
       {{"seven_day", {{"used_percentage", 40.0}, {"resets_at", 1800259200}}}}},
      {"null percentages",
       claude_input(R"({"five_hour": {"used_percentage": null, "resets_at": 1799918400}, "seven_day": {"used_percentage": 3, "resets_at": null}})"),
       std::nullopt, "Opus · 7d 3% · Codex 76% · Antigravity 45%\n",
       {{"seven_day", {{"used_percentage", 3.0}, {"resets_at", nullptr}}}}},
      {"broken JSON", R"({"model": {"display_name": "Opus"}, "rate_limits": {"five_hour": )", std::nullopt,
       "Codex 76% · Antigravity 45%\n", nullptr},
      {"empty", "", std::nullopt, "Codex 76% · Antigravity 45%\n", nullptr},
      {"1 MB", claude_input(kFullLimits).insert(1, R"("padding": ")" + std::string(1 << 20, 'x') + "\", "),
       std::nullopt, "Codex 76% · Antigravity 45%\n", nullptr},
      {"a second account", claude_input(R"({"five_hour": {"used_percentage": 61.4, "resets_at": 1799914500}})", "Sonnet 4.5"),
       second_account, "Sonnet 4.5 · 5h 61% ↻0:15 · Codex 76% · Antigravity 45%\n",
       {{"five_hour", {{"used_percentage", 61.4}, {"resets_at", 1799914500}}}}},
      {"control characters in the model's name", claude_input(kFullLimits, "Op\x1b]0;owned\x07us\r\n\u009b2J"),
       std::nullopt, "Op]0;ownedus2J · 5h 14% ↻1:20 · 7d 3% · Codex 76% · Antigravity 45%\n", full_record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const StateFolder folder(dir.path().string());
    // Another account was recorded a minute ago; each case's run may add its own beside it.
    const std::string other = "/home/me/.claude-other";
    // This entry also makes sure the file exists in the cases that record nothing, so the
    // is_object() check below holds for them as well.
    folder.record({other, "2.1.200", kNow - 60, {{"five_hour", 9, std::nullopt}}});
    const StatuslineRun run{c.input, c.config_dir, true, kSnapshot, kNow};
    EXPECT_EQ(statusline_once(plain(), run, folder), c.line);

    const json file = recorded(dir);
    ASSERT_TRUE(file.is_object());
    const auto& readings = file["readings"];
    // A reading without a configured directory is stored with a null config_dir, not without the
    // key; operator[] on a const json requires the key to be there.
    const auto mine = std::ranges::find_if(readings, [&](const json& r) {
      return c.config_dir ? r["config_dir"] == *c.config_dir : r["config_dir"].is_null();
    });
    // Finding the account is not enough: the time must be this run's kNow for the entry to count
    // as written by it.
    const bool recorded_now = mine != readings.end() && (*mine)["read_at"] == kNow;
    if (c.windows.is_null()) {
      EXPECT_FALSE(recorded_now) << file;
      continue;
    }
    // Guards the dereferences of mine below. A failing ASSERT leaves the whole test function, so
    // the remaining cases are skipped too, whereas a failing EXPECT lets them run.
    ASSERT_TRUE(recorded_now) << file;
    EXPECT_EQ((*mine)["windows"], c.windows);
    EXPECT_EQ((*mine)["claude_version"], "2.1.216");
    // The other account's reading stays as it was.
    EXPECT_EQ(readings.size(), 2u);
    const auto kept_readings = parse_claude_readings(file.dump());
    const auto* kept = reading_for(kept_readings, other);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->read_at, kNow - 60);
  }
}

TEST(Statusline, EarlierFiguresShowWithTheirAge) {
  TempDir dir;
  const StateFolder folder(dir.path().string());
  // A run with figures and a server, then a new session's first run (no windows yet) three
  // minutes later while the server does not answer.
  statusline_once(plain(), {claude_input(kFullLimits), std::nullopt, true, kSnapshot, kNow}, folder);
  ::utimensat(AT_FDCWD, (dir.path() / std::string(kSnapshotCopyFile)).c_str(),
              std::array<timespec, 2>{timespec{1799913600 - 300, 0}, timespec{1799913600 - 300, 0}}.data(), 0);
  // The reading is 180 s old, hence 3m, and its countdown has shrunk from 4800 s to 4620 s, or
  // 1:17. The snapshot copy is aged by its modification time, set to kNow - 300 after the first
  // run created it: 300 + 180 = 480 s, or 8m. Each source gets one age mark, after its last
  // figure.
  EXPECT_EQ(statusline_once(plain(), {claude_input(""), std::nullopt, true, std::nullopt, kNow + 180}, folder),
            "Opus · 5h 14% ↻1:17 · 7d 3% (3m ago) · Codex 76% · Antigravity 45% (8m ago)\n");
  // Another account has no reading of its own, and nothing copied is what nothing shows.
  const TempDir empty;
  EXPECT_EQ(statusline_once(plain(), {claude_input(""), "/elsewhere", true, std::nullopt, kNow},
                            StateFolder(empty.path().string())),
            "Opus\n");
}

TEST(Statusline, RecordsAtMostOnceASecondPerAccount) {
  TempDir dir;
  const StateFolder folder(dir.path().string());
  const std::vector<ClaudeWindow> windows{{"five_hour", 10, std::nullopt}};
  EXPECT_TRUE(folder.record({std::nullopt, "2", kNow, windows}));
  // Half a second after the same account's last reading is too soon, while another account at that
  // very moment is accepted. A gap of exactly 1.0 s is enough again; these times are exact in a
  // double, so the boundary is not blurred by rounding.
  EXPECT_FALSE(folder.record({std::nullopt, "2", kNow + 0.5, {{"five_hour", 11, std::nullopt}}}));
  EXPECT_TRUE(folder.record({"/other", "2", kNow + 0.5, windows}));
  EXPECT_TRUE(folder.record({std::nullopt, "2", kNow + 1.0, {{"five_hour", 12, std::nullopt}}}));
  const auto readings = parse_claude_readings(read_file(dir.path() / std::string(kClaudeReadingsFile)));
  ASSERT_EQ(readings.size(), 2u);
  // The third accepted write replaced the account's earlier reading of 10 instead of adding an
  // entry, and the refused 11 left no trace.
  EXPECT_EQ(reading_for(readings, std::nullopt)->windows.front().used_pct, 12);

  struct stat status {};
  ASSERT_EQ(::stat((dir.path() / std::string(kClaudeReadingsFile)).c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Statusline, TheFileKeepsTheMostRecentAccounts) {
  std::vector<ClaudeReading> readings;
  // Each result feeds the next merge. The list is newest first and the oldest fall off its end: of
  // accounts 0 to 19 the ones from 19 down to 4 remain, 16 in all.
  for (int i = 0; i < 20; ++i) readings = merged_readings(readings, {"/account" + std::to_string(i), "2", kNow + i, {}});
  ASSERT_EQ(readings.size(), kMaxReadings);
  EXPECT_EQ(readings.front().config_dir, "/account19");
  EXPECT_EQ(readings.back().config_dir, "/account4");
}

TEST(Statusline, NeitherALinkNorAnotherFileInTheFolderIsWritten) {
  TempDir dir;
  const auto target = dir.path() / "elsewhere.json";
  { std::ofstream(target) << "kept"; }
  std::filesystem::create_directory(dir.path() / "Gaugewell");
  std::filesystem::create_symlink(target, dir.path() / "Gaugewell" / std::string(kClaudeReadingsFile));
  const StateFolder folder((dir.path() / "Gaugewell").string());
  // Reading refuses to follow the link, although its target exists and has content.
  EXPECT_FALSE(folder.read(kClaudeReadingsFile));
  EXPECT_TRUE(folder.record({std::nullopt, "2", kNow, {{"five_hour", 1, std::nullopt}}}));  // the link is replaced
  EXPECT_EQ(read_file(target), "kept");
  // A folder that is a link is not used at all.
  std::filesystem::create_directory_symlink(dir.path() / "Gaugewell", dir.path() / "linked");
  // Five seconds after the reading made through the real folder, the once-a-second limit no longer
  // applies, so the refusal has to come from the link.
  EXPECT_FALSE(StateFolder((dir.path() / "linked").string()).record({std::nullopt, "2", kNow + 5, {}}));
}

TEST(Statusline, OptionsChooseWhatShows) {
  // Returns either the status line or the parse error, so one expected column serves both. A line
  // ends in a newline and an error text does not.
  const auto line = [](std::vector<std::string_view> words) {
    const auto parsed = parse_statusline_options(words);
    if (!parsed.options) return parsed.error;
    // No case may depend on the colour default, so it is overridden after parsing, on a copy.
    auto options = *parsed.options;
    options.colour = false;
    TempDir dir;
    return statusline_once(options, {claude_input(kFullLimits), std::nullopt, true, kSnapshot, kNow},
                           StateFolder(dir.path().string()));
  };
  // --show only selects: "antigravity,model" still prints the model first. --windows also orders,
  // and there the countdown goes to the week because Sonnet's reset is null. --left prints 100
  // minus the used share, so 14 becomes 86 and 76 becomes 24.
  const struct {
    std::vector<std::string_view> words;
    std::string expected;
  } cases[] = {
      {{"--show", "claude,codex"}, "5h 14% ↻1:20 · 7d 3% · Codex 76%\n"},
      {{"--show=antigravity,model"}, "Opus · Antigravity 45%\n"},
      {{"--windows", "all", "--show", "claude"}, "5h 14% ↻1:20 · 7d 3% · 7d Sonnet 3%\n"},
      {{"--windows", "seven_day_sonnet,seven_day", "--show", "claude"}, "7d Sonnet 3% · 7d 3% ↻4d00h\n"},
      {{"--left"}, "Opus · 5h 86% ↻1:20 · 7d 97% · Codex 24% · Antigravity 55%\n"},
      {{"--show", "weather"}, "quotasphere statusline: --show takes model,claude,codex,antigravity, not weather"},
      {{"--warn", "200"}, "quotasphere statusline: --warn needs a whole number from 0 to 100"},
      {{"--windows", "five hour"}, "quotasphere statusline: --windows takes names such as five_hour,seven_day, or all"},
      {{"--colour"}, "quotasphere statusline: unknown option --colour (--help lists them)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(line(c.words), c.expected);
  }
}

TEST(Statusline, ColoursFollowTheStage) {
  StatuslineOptions options;
  // Without reset times no countdown can mix into the colour check, and the figures 95, 75 and 2
  // land in three different stages. Only the percentage is wrapped in colour; label and separator
  // stay outside.
  const ClaudeFigures claude{{{"five_hour", 95, std::nullopt}, {"seven_day", 75, std::nullopt}, {"seven_day_x", 2, std::nullopt}},
                             std::nullopt};
  options.all_windows = true;
  const Instant now(std::chrono::seconds(static_cast<long long>(kNow)));
  EXPECT_EQ(format_statusline(options, "Opus", claude, std::nullopt, now),
            "Opus · 5h \x1b[1;31m95%\x1b[0m · 7d \x1b[33m75%\x1b[0m · 7d x \x1b[32m2%\x1b[0m");
}

TEST(Statusline, WindowLabelsAndCountdowns) {
  EXPECT_EQ(window_short_label("five_hour"), "5h");
  EXPECT_EQ(window_short_label("seven_day_opus"), "7d Opus");
  // Only the known suffix gets a capital; an unknown one keeps its case and has its underscores
  // turned into spaces.
  EXPECT_EQ(window_short_label("seven_day_team_pool"), "7d team pool");
  EXPECT_EQ(window_short_label("monthly_credits"), "monthly credits");
  using std::chrono::minutes;
  EXPECT_EQ(format_reset_countdown(minutes(80)), "1:20");
  // One minute short of a day is the last value in hours and minutes. From a day on the minutes
  // are dropped, so 3 days, 2 hours and 5 minutes give 3d02h, and a reset already past is held at
  // 0:00.
  EXPECT_EQ(format_reset_countdown(minutes(24 * 60 - 1)), "23:59");
  EXPECT_EQ(format_reset_countdown(minutes(3 * 24 * 60 + 2 * 60 + 5)), "3d02h");
  EXPECT_EQ(format_reset_countdown(minutes(-5)), "0:00");
  EXPECT_EQ(age_mark(std::chrono::seconds(0)), "(<1m ago)");
  EXPECT_EQ(age_mark(minutes(125)), "(2h 05m ago)");
}

// The built program, as Claude Code runs it: input on a pipe, output read back, in a home of
// its own. Only Claude's part is asked for, so no server on the shared port is consulted.
struct ProgramRun {
  std::string output;
  std::string errors;
  // Stays -1 unless the program exits by itself; an end by signal also gives -1.
  int status = -1;
};

ProgramRun run_program(const std::string& input, const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child must not keep the writing end of its own input, or it would never see the end of
  // that input.
  for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> words{QS_PROGRAM, "statusline", "--show", "model,claude"};
  std::vector<char*> argv, envp;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // envp needs writable char pointers, so the const list is copied. The child sees just these
  // variables and inherits none from the test process.
  std::vector<std::string> env = environment;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, QS_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies have to go: with out[1] or err[1] still open here the reads below would
  // never reach end of file, and with in[0] open a write to a program that has quit would not
  // fail.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  // The program reads what it needs and may leave the rest unread: a closed pipe ends the writing.
  ::signal(SIGPIPE, SIG_IGN);
  // A write may take only part of the data, so the loop moves on by what was accepted. Closing
  // in[1] afterwards is what signals end of input.
  for (std::string_view rest = input; !rest.empty();) {
    const ssize_t put = ::write(in[1], rest.data(), rest.size());
    if (put <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  ::close(in[1]);
  ProgramRun result;
  for (auto [fd, into] : {std::pair{out[0], &result.output}, std::pair{err[0], &result.errors}}) {
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(StatuslineProgram, ReadsItsPipeAndRecordsWithoutLoadingTheWindowLibraries) {
  TempDir home;
  const std::string state = (home.path() / "state").string();
  // LD_DEBUG=libs makes the glibc loader trace its library searches to standard error, which is
  // where the checks below look.
  const std::vector<std::string> environment{"HOME=" + home.path().string(), "XDG_STATE_HOME=" + state,
                                             "CLAUDE_CONFIG_DIR=/home/me/.claude-work", "LD_DEBUG=libs"};
  // Claude's windows reset long after any clock this test runs on.
  const std::string limits = R"({"five_hour": {"used_percentage": 14.0, "resets_at": 99999999999}})";
  const auto run = run_program(claude_input(limits), environment);
  EXPECT_EQ(run.status, 0);
  // The real clock runs here, so the countdown cannot be predicted and only the text up to its
  // arrow is compared.
  EXPECT_TRUE(run.output.starts_with("Opus · 5h \x1b[32m14%\x1b[0m ↻")) << run.output;
  EXPECT_TRUE(run.output.ends_with("\n"));
  // The dynamic loader names every library it loads: none of the window program's.
  EXPECT_NE(run.errors.find("libc.so"), std::string::npos) << run.errors;
  for (const char* library : {"libgtk-3", "libwebkit2gtk", "libsoup", "libayatana"}) {
    EXPECT_EQ(run.errors.find(library), std::string::npos) << library;
  }
  const auto readings = parse_claude_readings(read_file(std::filesystem::path(state) / "Gaugewell" / std::string(kClaudeReadingsFile)));
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings.front().config_dir, "/home/me/.claude-work");
  EXPECT_EQ(readings.front().windows.front().used_pct, 14.0);

  // A megabyte on the pipe, and a broken one: a line still comes, nothing new is recorded.
  for (const std::string& input : {std::string(1 << 20, '{'), std::string("{\"rate_limits\": [")}) {
    const auto harmless = run_program(input, {"HOME=" + home.path().string(), "XDG_STATE_HOME=" + state});
    EXPECT_EQ(harmless.status, 0);
    EXPECT_EQ(harmless.output, "\n");
  }
  EXPECT_EQ(parse_claude_readings(read_file(std::filesystem::path(state) / "Gaugewell" / std::string(kClaudeReadingsFile))).size(), 1u);
}

}  // namespace
}  // namespace qs::status
