/*
 * Turns the words after "status" into a StatusOptions, or into a message saying why they are
 * refused. OptionWords walks the words and splits "--name=value", and parse_status_options takes a
 * value from it only for options that need one. The first error ends the parse, while rules
 * between options are checked after the last word, so their order on the command line does not
 * matter.
 */
#include "status/status_options.hpp"

#include <charconv>

#include "providers.hpp"

namespace qs::status {

namespace {

// Follows a first line built in status_usage, and its leading spaces line up with the options
// there. The defaults 30 and 10 are plain text here, so changing the real ones means changing this
// too.
constexpr std::string_view kUsageRest =
    "                          [--warn N] [--critical N] [--watch [--notify]] [--cost]\n"
    "Prints how much usage quota each assistant has left, without opening a window.\n"
    "  --json          the snapshot as the usage server sends it\n"
    "  --waybar        one line of Waybar custom-module JSON\n"
    "  --i3blocks      full text, short text and colour for i3blocks (exit 33 when critical)\n"
    "  --polybar       one line with Polybar colour tags\n"
    "  --provider P    only that provider\n"
    "  --warn N        percent left below which a window is a warning (default 30)\n"
    "  --critical N    percent left below which it is critical (default 10)\n"
    "  --watch         a new line on every snapshot until interrupted\n"
    "  --cost          what the logs' tokens would cost at list prices (alone or with --json)\n"
    "  --notify        with --watch, each new notice (quota low, resets soon, runs out) as a line on stderr\n"
    "Exit status: 0 with figures, 1 without any, 2 for a usage error.\n";

// Built from the provider table, so the usage text and the error messages pick up a new provider
// by themselves.
std::string provider_names(std::string_view separator = ", ") {
  std::string names;
  for (const auto& row : provider_rows()) names += (names.empty() ? "" : std::string(separator)) + std::string(row.id);
  return names;
}

}  // namespace

bool OptionWords::next() {
  if (next_ >= args_.size()) return false;
  at_ = next_++;
  name_ = args_[at_];
  // Cleared for each word, or the value of an earlier "--warn=20" would still seem to belong to
  // the next option.
  inline_value_.reset();
  // Only words starting with "--" are split, at the first "=": "--warn=20" gives "--warn" and
  // "20". "--provider=" gives an empty value, which is not the same as none.
  if (const auto equals = name_.find('='); name_.starts_with("--") && equals != std::string_view::npos) {
    inline_value_ = name_.substr(equals + 1);
    name_ = name_.substr(0, equals);
  }
  return true;
}

std::optional<std::string_view> OptionWords::value() {
  if (inline_value_) return inline_value_;
  // Takes the next word whatever it looks like and moves past it, so next() does not read it as an
  // option. In "--warn --json" the value is "--json", which parse_percent then refuses.
  if (next_ < args_.size()) return args_[next_++];
  return std::nullopt;
}

std::optional<int> parse_percent(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "30%", "30.5" and an empty text are refused; "-5" does
  // parse as a number and is stopped by the range test.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 100) return std::nullopt;
  return value;
}

const std::string& status_usage() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string usage = "usage: quotasphere status [--json | --waybar | --i3blocks | --polybar] [--provider " +
                                   provider_names("|") + "]\n" + std::string(kUsageRest);
  return usage;
}

ParsedOptions parse_status_options(std::span<const std::string_view> args) {
  StatusOptions options;
  bool output_chosen = false;
  OptionWords words(args);
  while (words.next()) {
    const std::string_view word = words.name();
    // Each call may consume a word, so a branch calls it once and keeps the result.
    const auto value = [&] { return words.value(); };
    // Switches share this refusal: "--watch=yes" yields an error and leaves the option unset,
    // while "--watch" runs apply and yields nothing.
    const auto flag = [&](auto&& apply) -> std::optional<ParsedOptions> {
      if (words.has_inline_value()) return ParsedOptions{{}, "quotasphere status: " + std::string(word) + " takes no value"};
      apply();
      return std::nullopt;
    };

    std::optional<Output> output;
    if (word == "--json") output = Output::Json;
    else if (word == "--waybar") output = Output::Waybar;
    else if (word == "--i3blocks") output = Output::I3blocks;
    else if (word == "--polybar") output = Output::Polybar;
    if (output) {
      // Tracked apart from options.output because that field has a value before anything is
      // chosen. Repeating the same output is accepted; two different ones are refused.
      if (output_chosen && options.output != *output) {
        return {{}, "quotasphere status: choose one of --json, --waybar, --i3blocks and --polybar"};
      }
      if (auto refusal = flag([&] { options.output = *output; })) return *refusal;
      output_chosen = true;
    } else if (word == "--watch") {
      if (auto refusal = flag([&] { options.watch = true; })) return *refusal;
    } else if (word == "--cost") {
      if (auto refusal = flag([&] { options.cost = true; })) return *refusal;
    } else if (word == "--notify") {
      if (auto refusal = flag([&] { options.notify = true; })) return *refusal;
    } else if (word == "--help" || word == "-h") {
      if (auto refusal = flag([&] { options.help = true; })) return *refusal;
    } else if (word == "--warn" || word == "--critical") {
      const auto text = value();
      if (!text) return {{}, "quotasphere status: " + std::string(word) + " needs a number from 0 to 100"};
      const auto number = parse_percent(*text);
      if (!number) {
        return {{}, "quotasphere status: " + std::string(word) + " takes a whole number from 0 to 100, not \"" +
                        std::string(*text) + "\""};
      }
      (word == "--warn" ? options.warn : options.critical) = *number;
    } else if (word == "--provider") {
      const auto text = value();
      if (!text) return {{}, "quotasphere status: --provider needs one of " + provider_names()};
      if (!find_provider(*text)) {
        return {{}, "quotasphere status: no provider \"" + std::string(*text) + "\" (one of " + provider_names() + ")"};
      }
      options.provider = std::string(*text);
    } else {
      return {{}, "quotasphere status: unknown option \"" + std::string(words.written()) + "\" (see quotasphere status --help)"};
    }
  }
  // Output counts only if it was written out, so "--cost" alone passes, as does "--cost --json",
  // while "--cost --waybar" does not.
  if (options.cost && (options.watch || options.provider || (output_chosen && options.output != Output::Json))) {
    return {{}, "quotasphere status: --cost goes alone or with --json"};
  }
  // Equal limits are allowed and leave no warning range. Because defaults are compared too,
  // "--warn 5" on its own is refused when critical stands at 10.
  if (options.critical > options.warn) {
    return {{}, "quotasphere status: --critical (" + std::to_string(options.critical) + ") is above --warn (" +
                    std::to_string(options.warn) + ")"};
  }
  if (options.notify && !options.watch) return {{}, "quotasphere status: --notify goes with --watch"};
  // An empty message is what marks success; each refusal above returns default options along with
  // its text.
  return {options, {}};
}

}  // namespace qs::status
