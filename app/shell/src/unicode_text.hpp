// Checks and trimming for texts that come from outside the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end;
// nothing when the text is not valid UTF-8.
std::optional<std::string> trim_unicode_whitespace(std::string_view text);

// The text with every control character (C0, DEL, C1) left out and each byte that is not part of
// valid UTF-8 shown as U+FFFD, at most `limit` code points: safe to print on a terminal.
std::string printable_text(std::string_view text, std::size_t limit);

// The text as it can be shown anywhere, a terminal or a status bar: control characters,
// bidirectional controls and line separators escaped (\x1b, \u202e), each byte that is not part of
// valid UTF-8 shown as U+FFFD, cut at `max_chars` characters with an ellipsis.
std::string escaped_text(std::string_view text, std::size_t max_chars);

// JSON text (valid UTF-8) with the characters escaped_text escapes written as JSON escapes
// (\u009b), so printing it acts on no terminal; it reads as the same JSON.
std::string json_escaped_for_display(std::string_view json_text);

// The value of the environment variable `name`; nothing when it is unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

}  // namespace qs
