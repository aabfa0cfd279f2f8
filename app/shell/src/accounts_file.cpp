/*
 * Checks the further accounts handed over as JSON, turns them into TOML text and swaps settings
 * files on disk. parse_accounts_json builds the list: an entry not marked as kept goes through
 * account_problem, and label_key yields the form in which labels are compared for duplicates.
 * write_accounts_file renders the list with accounts_toml, tests only its size and passes the text
 * to replace_settings_file, so the accounts must have been checked before. Failures come back as
 * values with a message, and the functions share no state beyond errno.
 */
#include "accounts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "folders.hpp"
#include "providers.hpp"
#include "unicode_text.hpp"

namespace qs {

namespace {

// Counted in code points after trimming, not in bytes. The message in account_problem spells out
// the 64, so the two must change together.
constexpr std::size_t kMaxLabel = 64;
// A login is read from its own tool, or (Claude's) from what Claude Code hands its status line.
constexpr std::string_view kLoginSource = "login", kStatuslineSource = "statusline", kStatuslineProvider = "claude";

bool has_control(std::string_view text) {
  // The bytes are taken as unsigned because a signed char from a multi-byte character would be
  // negative and pass for a control character.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Each code point of valid UTF-8, to `visit` until it answers false.
template <typename Visit>
bool every_code_point(std::string_view text, Visit visit) {
  for (int32_t i = 0, length = static_cast<int32_t>(text.size()); i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when that is ill-formed, so
    // broken UTF-8 answers false just as a refusal by `visit` does. An empty text answers true.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !visit(c)) return false;
  }
  return true;
}

bool breaks_the_line(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Python's str.isprintable(), which the server asks, with the two joiners let in.
bool printable(UChar32 c) {
  // These three must be let through before the switch: U+0020 is itself a space separator, and
  // both joiners are format characters, which the switch refuses.
  if (c == 0x20 || c == 0x200C || c == 0x200D) return true;
  switch (u_charType(c)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
  }
}

// A label as a message quotes it: whatever it holds cannot turn the message around or break it.
std::string named(std::string_view label) { return escaped_text(label, 200); }

// Reads errno at the moment of the call, so it has to run before any clean-up such as close or
// unlink can overwrite the value.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string accounts_file_path(const std::optional<std::string>& xdg_config_home,
                               const std::optional<std::string>& home) {
  return resolve_folders({.home = home, .xdg_config_home = xdg_config_home}).config + "/accounts.toml";
}

// Bytes from 0x80 up are copied as they are, so the result is valid UTF-8 only if `text` is.
// Callers check that first.
std::string toml_string(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\b': quoted += "\\b"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\f': quoted += "\\f"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

std::optional<LabelProblem> label_problem(std::string_view label) {
  // Looks at the whole label, before trimming could take a line break off its ends: "Work" with a
  // trailing newline is refused, not quietly shortened.
  if (!every_code_point(label, [](UChar32 c) { return !breaks_the_line(c); })) return LabelProblem::Unprintable;
  const auto trimmed = trim_unicode_whitespace(label);
  if (!trimmed) return LabelProblem::Unprintable;
  if (trimmed->empty()) return LabelProblem::Empty;
  std::size_t count = 0;
  // The comma expression counts the code point and then tests it. The count is compared only after
  // the walk succeeds, so a label both too long and unprintable is reported as unprintable. 64
  // two-byte letters, 128 bytes, still pass.
  if (!every_code_point(*trimmed, [&count](UChar32 c) { return ++count, printable(c); })) return LabelProblem::Unprintable;
  return count > kMaxLabel ? std::optional(LabelProblem::Long) : std::nullopt;
}

std::string label_key(std::string_view label) {
  const std::string trimmed = trim_unicode_whitespace(label).value_or(std::string(label));
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no buffer this call only measures the text in UTF-16 units. It leaves a buffer overflow
  // error in `status`, which must be reset, since ICU functions do nothing when handed a failed
  // status.
  u_strFromUTF8(nullptr, 0, &length, trimmed.data(), static_cast<int32_t>(trimmed.size()), &status);
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, nullptr, trimmed.data(), static_cast<int32_t>(trimmed.size()), &status);
  // A text that cannot be converted is its own key, trimmed but neither folded nor dashed.
  if (U_FAILURE(status)) return trimmed;
  // Full case folding can lengthen a text (ß to ss): asked once for the length, then done.
  status = U_ZERO_ERROR;
  const int32_t folded_length = u_strFoldCase(nullptr, 0, wide.data(), length, U_FOLD_CASE_DEFAULT, &status);
  std::u16string folded(static_cast<std::size_t>(folded_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFoldCase(folded.data(), folded_length, wide.data(), length, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return trimmed;
  // One UTF-16 unit needs at most three bytes of UTF-8 (a surrogate pair needs four for its two
  // units), so this buffer suffices without a measuring call. The resize below cuts off the rest.
  std::string key(static_cast<std::size_t>(folded_length) * 3, '\0');
  int32_t key_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(key.data(), static_cast<int32_t>(key.size()), &key_length, folded.data(), folded_length, &status);
  if (U_FAILURE(status)) return trimmed;
  key.resize(static_cast<std::size_t>(key_length));
  // With folding done above, "Team A" and "team-a" both end as "team-a" and count as one label.
  std::ranges::replace(key, ' ', '-');
  return key;
}

// Reports the first fault found, so the order of the checks decides which message the user sees.
std::optional<std::string> account_problem(const Account& account) {
  const ProviderRow* row = find_provider(account.provider);
  if (!row || !row->accounts) {
    std::string known;
    for (const ProviderRow& candidate : provider_rows()) {
      if (candidate.accounts) known += (known.empty() ? "" : " or ") + std::string(candidate.id);
    }
    return "provider must be " + known + ", not " + toml_string(account.provider);
  }
  // Comes before label_problem, which would report broken UTF-8 as an unprintable label.
  if (!is_valid_utf8(account.label) || !is_valid_utf8(account.config_dir)) return "not valid UTF-8";
  if (const auto problem = label_problem(account.label)) {
    switch (*problem) {
      case LabelProblem::Empty: return "the label is empty";
      case LabelProblem::Unprintable: return "the label must be one line of printable characters";
      case LabelProblem::Long: return "the label is longer than 64 characters";
    }
  }
  // Refuses an empty folder too.
  if (!account.config_dir.starts_with('/')) return "config_dir must be an absolute path";
  if (has_control(account.config_dir)) return "config_dir must be one line";
  if (account.config_dir.size() > kMaxPathBytes) {
    return "config_dir is longer than " + std::to_string(kMaxPathBytes) + " bytes";
  }
  // An empty source passes as unsaid, while "statusline" passes only together with the one
  // provider that offers it.
  if (!account.source.empty() && account.source != kLoginSource &&
      !(account.source == kStatuslineSource && account.provider == kStatuslineProvider)) {
    return "source is \"login\", or \"statusline\" for a Claude account";
  }
  return std::nullopt;
}

std::string accounts_toml(const std::vector<Account>& accounts) {
  std::string text = "# Further logins for Quotasphere, one [[account]] each; written by its Accounts settings.\n";
  for (const Account& account : accounts) {
    text += "\n[[account]]\n";
    text += "provider = " + toml_string(account.provider) + "\n";
    text += "label = " + toml_string(account.label) + "\n";
    text += "config_dir = " + toml_string(account.config_dir) + "\n";
    // An unsaid source gets no line at all, rather than an empty string as its value.
    if (!account.source.empty()) text += "source = " + toml_string(account.source) + "\n";
  }
  return text;
}

Result<std::vector<Account>> parse_accounts_json(std::string_view json) {
  // The last argument turns exceptions off: malformed JSON yields a discarded value, which is no
  // array and so fails the next test.
  const auto list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return fail("accounts must be a list");
  if (list.size() > kMaxAccounts) {
    return fail("at most " + std::to_string(kMaxAccounts) + " accounts, not " + std::to_string(list.size()) +
                ": the usage server reads no more");
  }
  std::vector<Account> accounts;
  std::multiset<std::string> labels;
  for (const auto& entry : list) {
    // Answers nothing for an entry that is no object, a missing key or a value that is not a
    // string. Once the three required texts are there, `entry` is known to be an object.
    const auto text = [&entry](const char* name) -> std::optional<std::string> {
      if (!entry.is_object() || !entry.contains(name) || !entry[name].is_string()) return std::nullopt;
      return entry[name].get<std::string>();
    };
    const auto provider = text("provider"), label = text("label"), config_dir = text("config_dir");
    if (!provider || !label || !config_dir) return fail("each account needs a provider, a label and a config_dir");
    // Only the JSON value true counts. The string "true" or the number 1 leaves the account
    // unkept, and so fully checked.
    const bool kept = entry.contains("kept") && entry["kept"] == true;
    Account account{*provider, *label, *config_dir, kept, text("source").value_or("")};
    // Kept accounts skip account_problem, but their bytes still go into the file through
    // toml_string, which does not check the encoding.
    if (kept && (!is_valid_utf8(account.provider) || !is_valid_utf8(account.label) || !is_valid_utf8(account.config_dir) ||
                 !is_valid_utf8(account.source))) {
      return fail(named(*label) + ": not valid UTF-8");
    }
    if (!kept) {
      if (auto problem = account_problem(account)) return fail(named(*label) + ": " + *problem);
    }
    // The provider is part of the key, so two providers may each have an account labelled "Work".
    const std::string key = account.provider + ":" + label_key(account.label);
    if (!kept && labels.contains(key)) {
      return fail(named(*label) + ": a second " + account.provider + " account with this label");
    }
    // Kept accounts are entered too, and duplicates are counted: a checked "Work" followed by a
    // kept "work" gets past the test above, but leaves a count of 2 for the loop below to find.
    labels.insert(key);
    accounts.push_back(std::move(account));
  }
  // Two kept accounts may share a label (the server refuses the second); a checked one may not,
  // with a kept one after it either.
  for (const Account& account : accounts) {
    if (!account.kept && labels.count(account.provider + ":" + label_key(account.label)) > 1) {
      return fail(named(account.label) + ": a second " + account.provider + " account with this label");
    }
  }
  return accounts;
}

std::string sources_file_path(const std::string& accounts_path) {
  return (std::filesystem::path(accounts_path).parent_path() / "sources.toml").string();
}

std::optional<std::string> sources_toml(std::string_view claude_source) {
  // Any other value, the empty one included, yields no text.
  if (claude_source != kLoginSource && claude_source != kStatuslineSource) return std::nullopt;
  return "# How the default logins are read; written by Quotasphere's Data Source settings.\n"
         "# \"statusline\": only from what Claude Code hands its status line, never its login.\n"
         "claude = " + toml_string(claude_source) + "\n";
}

Result<> write_accounts_file(const std::string& path, const std::vector<Account>& accounts) {
  // Nothing the server would refuse whole is written: it would read no account at all.
  const std::string text = accounts_toml(accounts);
  // Exactly 1 MB still passes. The size in the message is rounded down to whole KB.
  if (text.size() > kMaxAccountsFileBytes) {
    return fail("the accounts make a file of " + std::to_string(text.size() / 1024) +
                " KB, more than the 1 MB the usage server reads");
  }
  return replace_settings_file(path, text);
}

Result<> replace_settings_file(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  std::error_code error;
  if (!fs::is_directory(file.parent_path(), error)) {
    fs::create_directories(file.parent_path(), error);
    if (error) return fail(error.message());
    // Only a folder made by this call is narrowed to its owner; an existing one keeps its
    // permissions. A failure here is ignored and the write goes on.
    fs::permissions(file.parent_path(), fs::perms::owner_all, error);
  }
  // mkstemp needs the six X at the end and overwrites them in place, so `temp` then holds the real
  // name. The file sits beside its target because rename cannot cross file systems.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(system_error("cannot create a file in " + file.parent_path().string()));
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text, so each round goes on from `written`. An interrupted
    // call is repeated; any other failure ends the loop and shows as a shortfall below.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The chain stops at the first failing step, which leaves errno to that step. The fsync must
  // precede the rename, or a crash could leave the new name on missing data.
  const bool complete = written == text.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // Built before close and unlink, which may change errno.
  const std::string failure = complete ? std::string() : system_error("cannot write " + temp);
  ::close(fd);
  if (!complete) {
    ::unlink(temp.c_str());
    return fail(failure);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = system_error("cannot replace " + path);
    ::unlink(temp.c_str());
    return fail(message);
  }
  return {};
}

}  // namespace qs
