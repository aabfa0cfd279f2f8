/*
 * Checks the named members of one call's JSON arguments and copies them into typed fields. The
 * typed readers look their name up through `find` and test the JSON type before writing, so a bad
 * value leaves its field untouched and goes to `fail`. A fault does not stop the reading: a
 * command's `read` runs to its end, and only then does `read_args` look at `error()` and drop the
 * partly filled struct.
 */
#include "command.hpp"

#include <climits>
#include <cmath>

namespace qs {

void ArgReader::string(const char* name, std::string& out, bool required) {
  if (const Json* value = find(name, required, "a string")) {
    if (value->is_string()) out = value->get<std::string>();
    else fail(name, "a string");
  }
}

void ArgReader::string(const char* name, std::optional<std::string>& out) {
  if (const Json* value = find(name, false, "a string")) {
    if (value->is_string()) out = value->get<std::string>();
    else fail(name, "a string");
  }
}

void ArgReader::boolean(const char* name, bool& out, bool required) {
  if (const Json* value = find(name, required, "a boolean")) {
    if (value->is_boolean()) out = value->get<bool>();
    else fail(name, "a boolean");
  }
}

void ArgReader::number(const char* name, double& out, bool required) {
  if (const Json* value = find(name, required, "a number")) {
    if (value->is_number()) out = value->get<double>();
    else fail(name, "a number");
  }
}

void ArgReader::number(const char* name, Json& out, bool required) {
  if (const Json* value = find(name, required, "a number")) {
    if (value->is_number()) out = *value;
    else fail(name, "a number");
  }
}

void ArgReader::integer(const char* name, std::optional<int>& out, bool required) {
  if (const Json* value = find(name, required, "a number")) {
    // NAN fails both comparisons below, so a value that is no number takes the same error path as
    // one out of range. The range is tested before rounding, which keeps the cast to int from
    // overflowing; 2.5 gives 3 and -2.5 gives -3.
    const double number = value->is_number() ? value->get<double>() : NAN;
    if (number >= INT_MIN && number <= INT_MAX) out = static_cast<int>(std::lround(number));
    else fail(name, "a number");
  }
}

void ArgReader::size(const char* name, int& out) {
  std::optional<int> value;
  integer(name, value);
  // Empty means the argument was absent, or `integer` has already recorded its error; either way
  // `out` keeps its default.
  if (!value) return;
  // The test sees the rounded number: 0.4 has become 0 and is refused, 0.5 has become 1 and
  // passes.
  if (*value > 0) out = *value;
  else fail(name, "a positive number");
}

void ArgReader::array(const char* name, Json& out, bool required) {
  if (const Json* value = find(name, required, "an array")) {
    if (value->is_array()) out = *value;
    else fail(name, "an array");
  }
}

const Json* ArgReader::find(const char* name, bool required, std::string_view expected) {
  auto it = args_.find(name);
  // A member that is present but null counts as found, so the caller's type test rejects it even
  // where the argument is optional.
  if (it != args_.end()) return &*it;
  if (required) fail(name, expected);
  return nullptr;
}

void ArgReader::fail(std::string_view name, std::string_view expected) {
  // The order of the reads decides which fault is reported, not the order of the members in the
  // JSON.
  if (!error_) {
    error_ = "invalid args `" + std::string(name) + "` for command `" + std::string(command_) + "`: expected " +
             std::string(expected);
  }
}

}  // namespace qs
