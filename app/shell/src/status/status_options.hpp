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
  bool help = false;
};

struct ParsedOptions {
  std::optional<StatusOptions> options;
  std::string error;  // one line for standard error when options is empty
};

// `args` are the words after "status".
ParsedOptions parse_status_options(std::span<const std::string_view> args);

const std::string& status_usage();

}  // namespace qs::status
