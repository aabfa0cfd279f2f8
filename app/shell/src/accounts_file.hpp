// The further accounts the usage server reads: accounts.toml in the user's
// Gaugewell settings folder, written whole by the dashboard's Accounts tab.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace qs {

// One [[account]] table.
struct Account {
  std::string provider;    // a provider whose tool keeps several logins (`accounts` in its row)
  std::string label;       // names its orb and widget: one line of at most 64 characters
  std::string config_dir;  // the login folder its provider's tool reads: an absolute path
  // Written back as the file already had it, unchecked: the usage server reports its faults, and
  // the settings keep an account it refuses until the person removes or edits it.
  bool kept = false;
  std::string source{};  // how it is read: "login", "statusline" (Claude Code's only), or empty: unsaid
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/Gaugewell/accounts.toml for the environment's values.
std::string accounts_file_path(const std::optional<std::string>& xdg_config_home,
                               const std::optional<std::string>& home);

// A TOML basic string: quoted, with `"`, `\` and every control character escaped.
std::string toml_string(std::string_view text);

// What the usage server reads at most: the file's size, its accounts, a folder's path in bytes.
inline constexpr std::size_t kMaxAccountsFileBytes = 1 << 20;
inline constexpr std::size_t kMaxAccounts = 100;
inline constexpr std::size_t kMaxPathBytes = 4095;

// The rule for a label, the usage server's too (tests/shared/account-labels.json holds the cases
// both run): no control character or line break anywhere; trimmed of white space, not empty,
// printable (no format character but the joiners emoji need, no space but U+0020) and at most
// 64 characters.
enum class LabelProblem { Empty, Unprintable, Long };
std::optional<LabelProblem> label_problem(std::string_view label);

// When two labels of one provider name the same account: trimmed, Unicode case-folded, spaces
// as dashes (the server's account id is made from it).
std::string label_key(std::string_view label);

// Why the account cannot be written, else nothing.
std::optional<std::string> account_problem(const Account& account);

// The file's text: one [[account]] table per account, every value a TOML string.
std::string accounts_toml(const std::vector<Account>& accounts);

// The accounts from the UI's JSON list of {provider, label, config_dir, kept?}, or why they cannot
// be written: a malformed list, an account that fails its checks, or one that takes the label of
// another account of its provider. Kept accounts need only be text.
Result<std::vector<Account>> parse_accounts_json(std::string_view json);

// How the default login of Claude is read, beside the accounts file: sources.toml in the same folder.
std::string sources_file_path(const std::string& accounts_path);

// The sources file's text for Claude's default login read from `source` ("login" or "statusline"),
// or nothing for another value.
std::optional<std::string> sources_toml(std::string_view claude_source);

// Replaces the file at `path` with `text` as write_accounts_file does.
Result<> replace_settings_file(const std::string& path, const std::string& text);

// Replaces the file at `path` with `accounts`: written to a temporary file in the same folder,
// flushed to disk, then renamed over the old one, so a reader sees the old file or the new one,
// never half of one. The folder is made (private to the user) when missing. A failure says
// the system's description.
Result<> write_accounts_file(const std::string& path, const std::vector<Account>& accounts);

}  // namespace qs
