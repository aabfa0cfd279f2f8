// An application command as the IPC bridge runs it, and the answer of a command
// or window operation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace qs {

// A JSON value or a plain error text.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  static Reply success(Json v = nullptr) { return {true, std::move(v), {}}; }
  static Reply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Respond = std::function<void(Reply)>;

// Its name, the string arguments the bridge checks before it runs, and what it
// does with their values (in that order).
struct Command {
  std::string name;
  std::vector<std::string> string_args;
  std::function<Reply(App&, const std::vector<std::string>& args)> run;
  // Instead of `run`, for a command that answers later: calls `respond` once, on the UI thread.
  std::function<void(App&, const std::vector<std::string>& args, Respond respond)> start = {};
  // When set, the one window whose documents may call it.
  std::string only_window = {};
};
using CommandTable = std::vector<Command>;

}  // namespace qs
