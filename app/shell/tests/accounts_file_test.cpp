// The accounts file's writer: TOML strings that read back as written, the checks on
// each account, and a replacement that is whole or nothing.
#include "accounts_file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "problem.hpp"
#include "temp_dir.hpp"
#include "unicode_text.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

TEST(TomlString, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text;
    std::string toml;
  } cases[] = {
      {"Work", R"("Work")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("nul\0bell\x07" "del\x7f", 13), R"("nul\u0000bell\u0007del\u007F")"},
      {"\" ]]\n[[account]]\nprovider = \"x", R"("\" ]]\n[[account]]\nprovider = \"x")"},
      {"Zürich 日本", "\"Zürich 日本\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string(c.text), c.toml) << c.text;
}

// What Python's own TOML reader (the usage server's) makes of the file.
nlohmann::json read_with_tomllib(const fs::path& file) {
  // The path stands in single quotes for the shell, so it must hold none itself. tomllib wants the
  // file opened as bytes and needs Python 3.11 or later.
  const std::string command = "python3 -c 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\"))))' '" +
                              file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  // Without exceptions, output that is not JSON gives a discarded value; the callers' checks then
  // fail instead of the parse throwing.
  return nlohmann::json::parse(out, nullptr, false);
}

// The settings folder does not exist yet, so the writer has to make it. The labels and folders
// hold what could end a TOML string or start something else: quotes, backslashes, brackets and a
// hash sign.
TEST(AccountsFile, ReadsBackAsWrittenByTheServersTomlReader) {
  TempDir dir;
  const fs::path file = dir.path() / "Gaugewell" / "accounts.toml";
  const std::vector<Account> accounts = {
      {"claude", "Work \"laptop\" \\ ]] #x", "/home/me/.claude \"work\""},
      {"codex", "Home 家", "/home/me/.codex-home\\x"},
  };
  ASSERT_EQ(problem(write_accounts_file(file.string(), accounts)), std::nullopt);
  const nlohmann::json read = read_with_tomllib(file);
  ASSERT_TRUE(read.contains("account")) << read.dump();
  ASSERT_EQ(read["account"].size(), 2u);
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // Whole objects are compared, so a further key in the file, such as an empty source, would
    // fail too.
    EXPECT_EQ(read["account"][i], nlohmann::json({{"provider", accounts[i].provider},
                                                 {"label", accounts[i].label},
                                                 {"config_dir", accounts[i].config_dir}}));
  }
  // Private to the user, like the rest of the settings folder.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves the permission bits alone; st_mode also holds the file's type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Readers must find either the old file or the new one, never a part. The inode shows it: while
// the new file is written the old one still exists, so the two numbers differ.
TEST(AccountsFile, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir.path() / "accounts.toml";
  { std::ofstream(file) << "old"; }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(problem(write_accounts_file(file.string(), {{"codex", "Home", "/h"}})), std::nullopt);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A new file renamed over the old one, not the old one rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The old text must be gone altogether, not merely written over at its start.
  EXPECT_EQ(read_file(file), accounts_toml({{"codex", "Home", "/h"}}));
  // One entry in the folder: the file itself, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AccountsFile, AFailedReplacementLeavesWhatWasThere) {
  TempDir dir;
  // A folder where the file should be: the rename cannot replace it.
  const fs::path file = dir.path() / "accounts.toml";
  // The folder holds something, so it cannot be mistaken for an empty one that may be replaced.
  fs::create_directories(file / "kept");
  EXPECT_NE(problem(write_accounts_file(file.string(), {{"codex", "Home", "/h"}})), std::nullopt);
  EXPECT_TRUE(fs::is_directory(file / "kept"));
  // The temporary file has to be removed on the failing path as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A folder that cannot be made: nothing is written.
  { std::ofstream(dir.path() / "plain") << "x"; }
  // `plain` is a file, so no folder of that name can be made and the write must fail even for an
  // empty list.
  EXPECT_NE(problem(write_accounts_file((dir.path() / "plain" / "accounts.toml").string(), {})), std::nullopt);
}

// No problem means the list is accepted; otherwise the message starts with the label at fault,
// escaped for display, so a line break shows as \x0a. Labels may repeat across providers but not
// within one, and `Work Laptop` and `work-laptop` count as the same. Only a `kept` that is the
// boolean true lifts the checks: `yes` does not, and a kept label must still be a string. When a
// kept and a typed account clash, the typed one is named, whichever comes first.
TEST(AccountsFile, ChecksEachAccountAndTheList) {
  const struct {
    const char* json;
    std::optional<std::string> problem;
  } cases[] = {
      {R"([])", std::nullopt},
      {R"([{"provider":"claude","label":"Work","config_dir":"/a"},{"provider":"codex","label":"Work","config_dir":"/b"}])", std::nullopt},
      {R"([{"provider":"antigravity","label":"A","config_dir":"/a"}])", "A: provider must be claude or codex, not \"antigravity\""},
      {R"([{"provider":"claude","label":"two\nlines","config_dir":"/a"}])", "two\\x0alines: the label must be one line of printable characters"},
      {R"([{"provider":"claude","label":"  ","config_dir":"/a"}])", "  : the label is empty"},
      {R"([{"provider":"claude","label":"1234567890123456789012345678901234567890123456789012345678901234","config_dir":"/a"}])", std::nullopt},
      {R"([{"provider":"claude","label":"12345678901234567890123456789012345678901234567890123456789012345","config_dir":"/a"}])",
       "12345678901234567890123456789012345678901234567890123456789012345: the label is longer than 64 characters"},
      // 64 characters of two bytes each are still 64 characters.
      {R"([{"provider":"claude","label":"éééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé","config_dir":"/a"}])", std::nullopt},
      {R"([{"provider":"claude","label":"W","config_dir":"relative/dir"}])", "W: config_dir must be an absolute path"},
      {R"([{"provider":"claude","label":"Work Laptop","config_dir":"/a"},{"provider":"claude","label":"work-laptop","config_dir":"/b"}])",
       "work-laptop: a second claude account with this label"},
      {R"([{"provider":"claude","label":"W"}])", "each account needs a provider, a label and a config_dir"},
      {R"([{"provider":"claude","label":7,"config_dir":"/a"}])", "each account needs a provider, a label and a config_dir"},
      {R"({"provider":"claude"})", "accounts must be a list"},
      {"[", "accounts must be a list"},
      // What the file had is kept as it was, faults and all; what the person typed is checked.
      {R"([{"provider":"gemini","label":"","config_dir":"rel","kept":true},{"provider":"claude","label":"W","config_dir":"/a"}])", std::nullopt},
      {R"([{"provider":"claude","label":"Work","config_dir":"/a","kept":true},{"provider":"claude","label":"work","config_dir":"/b","kept":true}])",
       std::nullopt},
      {R"([{"provider":"claude","label":"Work","config_dir":"/a","kept":true},{"provider":"claude","label":"work","config_dir":"/b"}])",
       "work: a second claude account with this label"},
      {R"([{"provider":"claude","label":"work","config_dir":"/b"},{"provider":"claude","label":"Work","config_dir":"/a","kept":true}])",
       "work: a second claude account with this label"},
      {R"([{"provider":"gemini","label":"A","config_dir":"/a","kept":false}])", "A: provider must be claude or codex, not \"gemini\""},
      {R"([{"provider":"gemini","label":"A","config_dir":"/a","kept":"yes"}])", "A: provider must be claude or codex, not \"gemini\""},
      {R"([{"provider":"gemini","label":7,"config_dir":"/a","kept":true}])", "each account needs a provider, a label and a config_dir"},
      // Only a Claude account may be read from Claude Code's status line.
      {R"([{"provider":"claude","label":"W","config_dir":"/a","source":"statusline"}])", std::nullopt},
      {R"([{"provider":"codex","label":"W","config_dir":"/a","source":"login"}])", std::nullopt},
      {R"([{"provider":"codex","label":"W","config_dir":"/a","source":"statusline"}])",
       "W: source is \"login\", or \"statusline\" for a Claude account"},
      {R"([{"provider":"claude","label":"W","config_dir":"/a","source":"token"}])",
       "W: source is \"login\", or \"statusline\" for a Claude account"},
  };
  for (const auto& c : cases) EXPECT_EQ(problem(parse_accounts_json(c.json)), c.problem) << c.json;
}

// The label cases the usage server's reader runs too.
nlohmann::json label_cases() {
  // The folder is fixed when the tests are built. A missing file gives a discarded value, which
  // the test's first assertion reports.
  std::ifstream file(std::string(QS_SHARED_CASES_DIR) + "/account-labels.json");
  return nlohmann::json::parse(file, nullptr, false);
}

std::string accounts_json(const std::vector<std::string>& labels) {
  nlohmann::json list = nlohmann::json::array();
  // Provider and folder are the same valid ones for each entry, so only the labels can cause a
  // problem.
  for (const auto& label : labels) list.push_back({{"provider", "claude"}, {"label", label}, {"config_dir", "/a"}});
  return list.dump();
}

TEST(AccountLabels, OneRuleWithTheServer) {
  const auto cases = label_cases();
  ASSERT_TRUE(cases.contains("labels") && cases.contains("pairs")) << "tests/shared/account-labels.json";
  // Ties the shared file's names for the problems to the enum and to the words a person reads.
  const std::map<std::string, std::pair<LabelProblem, std::string>> problems = {
      {"empty", {LabelProblem::Empty, "the label is empty"}},
      {"unprintable", {LabelProblem::Unprintable, "the label must be one line of printable characters"}},
      {"long", {LabelProblem::Long, "the label is longer than 64 characters"}},
  };
  for (const auto& c : cases["labels"]) {
    const std::string label = c["label"];
    SCOPED_TRACE(label);
    const auto parsed = parse_accounts_json(accounts_json({label}));
    // Each label is checked twice, by label_problem alone and through the parser, so the two
    // cannot drift apart.
    if (c["problem"].is_null()) {
      EXPECT_EQ(label_problem(label), std::nullopt);
      EXPECT_EQ(problem(parsed), std::nullopt);
    } else {
      // A kind the map does not know throws and fails the test, so a case added to the shared file
      // cannot pass unnoticed. The binding hides the function `problem`, hence the `qs::` below.
      const auto& [problem, words] = problems.at(c["problem"]);
      EXPECT_EQ(label_problem(label), problem);
      EXPECT_EQ(qs::problem(parsed), escaped_text(label, 200) + ": " + words);
    }
  }
  for (const auto& c : cases["pairs"]) {
    const std::string first = c["labels"][0], second = c["labels"][1];
    SCOPED_TRACE(first + " / " + second);
    // Comparing the keys shows the rule itself; the parser must then refuse exactly the pairs
    // whose keys are equal, naming the second label.
    EXPECT_EQ(label_key(first) == label_key(second), c["same"].get<bool>());
    EXPECT_EQ(problem(parse_accounts_json(accounts_json({first, second}))),
              c["same"] ? std::optional(second + ": a second claude account with this label") : std::nullopt);
  }
}

// The writer refuses what the usage server would refuse whole, so a save never costs every account.
TEST(AccountsFile, RefusesWhatTheServerWouldNotRead) {
  std::vector<std::string> labels;
  // The loop runs up to and including the limit, which makes 101 labels, `Work 0` to `Work 100`.
  // They differ so that the count is the only fault; without the last one the list is accepted.
  for (std::size_t i = 0; i <= kMaxAccounts; ++i) labels.push_back("Work " + std::to_string(i));
  EXPECT_EQ(problem(parse_accounts_json(accounts_json(labels))), "at most 100 accounts, not 101: the usage server reads no more");
  labels.pop_back();
  EXPECT_EQ(problem(parse_accounts_json(accounts_json(labels))), std::nullopt);

  // `bytes` counts the leading slash, so 4095 is a slash and 4094 letters. That is the longest
  // folder accepted, and one byte more is refused.
  const auto with_folder = [](std::size_t bytes) {
    return nlohmann::json::array({{{"provider", "codex"}, {"label", "Long"}, {"config_dir", "/" + std::string(bytes - 1, 'd')}}}).dump();
  };
  EXPECT_EQ(problem(parse_accounts_json(with_folder(4095))), std::nullopt);
  EXPECT_EQ(problem(parse_accounts_json(with_folder(4096))), "Long: config_dir is longer than 4095 bytes");

  // Kept accounts are written as they were, but not into a file past the size the server reads.
  TempDir dir;
  const fs::path file = dir.path() / "accounts.toml";
  // Twenty folders of 60001 bytes make 1200020 bytes before any TOML around them, which is past
  // the limit. Seventeen make 1020017 and must still be written, so a limit of a plain million
  // bytes would fail here. The repeated label shows that the writer itself does not look for
  // duplicates.
  const std::vector<Account> big(20, {"claude", "Kept", "/" + std::string(60000, 'k'), true});
  const auto refused = write_accounts_file(file.string(), big);
  ASSERT_FALSE(refused.ok);
  // The size in the message is that of the finished TOML text, in whole KB rounded down.
  EXPECT_EQ(refused.error, "the accounts make a file of " + std::to_string(accounts_toml(big).size() / 1024) +
                          " KB, more than the 1 MB the usage server reads");
  // The size is checked before anything is put in place.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(problem(write_accounts_file(file.string(), std::vector<Account>(big.begin(), big.begin() + 17))), std::nullopt);
}

// The first account breaks several rules at once, with an unknown provider, a line break in its
// label and an empty folder, yet it must pass the parser and the writer unchanged. A save would
// otherwise lose what someone wrote into the file by hand.
TEST(AccountsFile, AKeptAccountIsWrittenAsTheFileHadIt) {
  TempDir dir;
  const fs::path file = dir.path() / "accounts.toml";
  const auto parsed = parse_accounts_json(
      R"([{"provider":"gemini","label":"Two\nlines \"x\"","config_dir":"","kept":true},{"provider":"codex","label":"Home","config_dir":"/h"},
          {"provider":"claude","label":"Work","config_dir":"/w","source":"statusline","kept":true}])");
  ASSERT_EQ(problem(parsed), std::nullopt);
  ASSERT_EQ(problem(write_accounts_file(file.string(), parsed.value)), std::nullopt);
  // `kept` steers the checks only and must not reach the file; `source` is written just for the
  // account that had one.
  EXPECT_EQ(read_with_tomllib(file)["account"],
            nlohmann::json::parse(R"([{"provider":"gemini","label":"Two\nlines \"x\"","config_dir":""},
                                      {"provider":"codex","label":"Home","config_dir":"/h"},
                                      {"provider":"claude","label":"Work","config_dir":"/w","source":"statusline"}])"));
}

// The path is worked out from the accounts file's, so both lie in the same folder.
TEST(SourcesFile, SaysHowClaudesDefaultLoginIsRead) {
  TempDir dir;
  const fs::path file = sources_file_path((dir.path() / "Gaugewell" / "accounts.toml").string());
  EXPECT_EQ(file, dir.path() / "Gaugewell" / "sources.toml");
  for (const char* source : {"statusline", "login"}) {
    // The first round has to make the folder and the second to replace the file; the comparison of
    // the whole document shows that one `claude` entry is left, not two.
    ASSERT_EQ(problem(replace_settings_file(file.string(), sources_toml(source).value())), std::nullopt);
    EXPECT_EQ(read_with_tomllib(file), nlohmann::json({{"claude", source}}));
  }
  EXPECT_EQ(sources_toml("token"), std::nullopt);
  // Only the two exact words give a text, so a value that carries a line break and a second
  // assignment gives nothing.
  EXPECT_EQ(sources_toml("statusline\nclaude = \"login\""), std::nullopt);
}

// A relative configuration folder counts as unset, as the XDG base directory rules ask, so the
// path falls back to .config in the home folder.
TEST(AccountsFile, LivesInTheGaugewellSettingsFolder) {
  EXPECT_EQ(accounts_file_path("/x/config", "/home/me"), "/x/config/Gaugewell/accounts.toml");
  EXPECT_EQ(accounts_file_path(std::nullopt, "/home/me"), "/home/me/.config/Gaugewell/accounts.toml");
  EXPECT_EQ(accounts_file_path("relative", "/home/me"), "/home/me/.config/Gaugewell/accounts.toml");
}

}  // namespace
}  // namespace qs
