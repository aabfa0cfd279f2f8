// The secret of one run that marks the application's own connections to the usage stream: the
// usage server the shell starts gets it in its environment (a command line is readable by anyone
// on the machine), the documents through the bridge. Only streams that show it may set the
// server's pace or use the slots kept for the application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "contract.hpp"

namespace qs {

// 32 bytes from the system's random source as 64 lower-case hex digits; empty when the system
// gives none (the application's streams then count as anyone's).
std::string make_stream_key();

// The NAME=value entries of `environment` (null-terminated, as `environ`) without any entry for
// `name`, then `name`=`value` unless `value` is empty.
std::vector<std::string> environment_with(const char* const* environment, std::string_view name,
                                          std::string_view value);

// `usage_stream_key`: the key, for the application's documents (the bridge admits no other origin).
Command stream_key_command(std::string key);

}  // namespace qs
