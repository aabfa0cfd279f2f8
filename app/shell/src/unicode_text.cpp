/*
 * Walks UTF-8 text one code point at a time to check, trim, filter or escape it. The walks share
 * decode, which answers 0 for bytes that are not well formed; each caller then decides whether to
 * give up on the text or to go on one byte further.
 */
#include "unicode_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qs {

namespace {

// Decodes the code point that starts at `at`; answers its length in bytes, or 0
// when the bytes there are not a well-formed sequence.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point) {
  // `at` must lie inside the text. E2 80 A6 decodes as 2, then 0x80, then 0x2026, six bits joining
  // with each following byte. `code_point` means something only when the answer is not 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t smallest;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // `smallest` catches overlong forms: C0 80 would decode to 0, which needs one byte, not two.
  if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// What a terminal or a bar could act on rather than show.
bool acts_on_display(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escaped_text(std::string_view text, std::size_t max_chars) {
  std::string shown;
  std::size_t chars = 0, last_start = 0;
  for (std::size_t at = 0; at < text.size(); ++chars) {
    // Checked only while text is left, so a text of exactly `max_chars` stays whole. With 3, `abc`
    // is unchanged and `abcd` becomes `ab` and the ellipsis.
    if (chars == max_chars) {
      shown.resize(last_start);  // the last character kept gives way to an ellipsis
      shown += "\u2026";
      break;
    }
    // Where the character about to be added starts in the output; an escape such as \x1b counts as
    // one character and is cut away whole.
    last_start = shown.size();
    char32_t c;
    const std::size_t length = decode(text, at, c);
    if (length == 0) {
      shown += "\uFFFD";
      ++at;
      continue;
    }
    if (acts_on_display(c)) {
      char escape[12];
      std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown += text.substr(at, length);
    }
    at += length;
  }
  return shown;
}

std::string json_escaped_for_display(std::string_view json_text) {
  std::string shown;
  for (std::size_t at = 0; at < json_text.size();) {
    char32_t c = 0;
    const std::size_t length = std::max<std::size_t>(decode(json_text, at, c), 1);
    // ASCII is passed through as it is: line breaks between JSON tokens are layout, and inside a
    // string JSON has control characters escaped already.
    if (c >= 0x80 && acts_on_display(c)) {
      // Outside a string JSON has only ASCII, so these stand inside one.
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown += json_text.substr(at, length);
    }
    at += length;
  }
  return shown;
}

bool is_valid_utf8(std::string_view text) {
  char32_t code_point;
  for (std::size_t at = 0, length; at < text.size(); at += length) {
    length = decode(text, at, code_point);
    if (length == 0) return false;
  }
  return true;
}

std::string printable_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  // The limit counts what is kept, so characters left out use up none of it.
  for (std::size_t at = 0; at < text.size() && count < limit;) {
    char32_t code_point;
    const std::size_t length = decode(text, at, code_point);
    if (length == 0) {
      out += "\uFFFD";
      ++at, ++count;
      continue;
    }
    if (code_point >= 0x20 && code_point != 0x7F && !(code_point >= 0x80 && code_point < 0xA0)) {
      out.append(text.substr(at, length));
      ++count;
    }
    at += length;
  }
  return out;
}

std::optional<std::string> trim_unicode_whitespace(std::string_view text) {
  // `begin` at the text's size means no visible character was met yet. For ` a b ` the loop ends
  // with 1 and 4, giving `a b`; a text of white space alone leaves begin past end and gives an
  // empty string.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point;
    const std::size_t length = decode(text, at, code_point);
    // Bad bytes anywhere refuse the text, not only those at its ends.
    if (length == 0) return std::nullopt;
    if (!is_white_space(code_point)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (begin >= end) return std::string();
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace qs
