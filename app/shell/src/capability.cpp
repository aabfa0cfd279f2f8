/*
 * Settles whether a window's document may call an operation by joining three tests, origin, window
 * label and operation name, of which a single failed one refuses.
 */
#include "capability.hpp"

#include <fnmatch.h>

namespace qs {

Capability::Capability(std::vector<std::string> operations, std::vector<std::string> window_patterns,
                       std::string origin)
    : operations_(operations.begin(), operations.end()),
      window_patterns_(std::move(window_patterns)),
      origin_(std::move(origin)) {}

bool Capability::admits(std::string_view operation, std::string_view label, std::string_view origin) const {
  return is_own_origin(origin) && covers_window(label) && operations_.contains(operation);
}

bool Capability::covers_window(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;  // would cut the C string short
  // `fnmatch` reads up to a terminator, which a `string_view` does not promise.
  const std::string text(label);
  for (const auto& pattern : window_patterns_) {
    // No FNM_PATHNAME or FNM_PERIOD: `*` runs over every character.
    if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  // A label matching no pattern is not covered.
  return false;
}

}  // namespace qs
