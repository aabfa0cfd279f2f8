// The command line of `quotasphere status`, read into a value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qs::status {

enum class Output { Table, Json, Waybar, I3blocks, Polybar };

struct StatusOptions {
  Output output = Output::Table;
  int warn = 30;      // percent left below which a window is a warning
  int critical = 10;  // percent left below which it is critical
  std::optional<std::string> provider;
  bool watch = false;
  bool cost = false;  // what the logs' tokens would cost, instead of the quota
  bool notify = false;  // with watch: the snapshots' new notices on standard error
  bool help = false;
};

struct ParsedOptions {
  std::optional<StatusOptions> options;
  std::string error;  // one line for standard error when options is empty
};

// A command line's options one at a time, each "--name value" or "--name=value".
class OptionWords {
 public:
  explicit OptionWords(std::span<const std::string_view> args) : args_(args) {}
  // Moves to the next option; false past the last.
  bool next();
  std::string_view name() const { return name_; }
  std::string_view written() const { return args_[at_]; }
  bool has_inline_value() const { return inline_value_.has_value(); }
  // The option's value: written after "=", else the next word (taken); nothing at the end.
  std::optional<std::string_view> value();

 private:
  std::span<const std::string_view> args_;
  std::size_t at_ = 0, next_ = 0;
  std::string_view name_;
  std::optional<std::string_view> inline_value_;
};

// A whole number from 0 to 100.
std::optional<int> parse_percent(std::string_view text);

// `args` are the words after "status".
ParsedOptions parse_status_options(std::span<const std::string_view> args);

const std::string& status_usage();

}  // namespace qs::status
