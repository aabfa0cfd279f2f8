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

class Capability;

enum class ArgType { String, Boolean, Number, Array };

struct Arg {
  Arg(const char* arg_name, ArgType arg_type = ArgType::String) : name(arg_name), type(arg_type) {}
  std::string name;
  ArgType type;
};

// The checked values of a command's arguments, in the order the command names them.
class Args {
 public:
  explicit Args(std::vector<Json> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t i) const { return values_.at(i).get_ref<const std::string&>(); }
  bool flag(std::size_t i) const { return values_.at(i).get<bool>(); }
  double number(std::size_t i) const { return values_.at(i).get<double>(); }
  // As it came, for a message that repeats it.
  const Json& value(std::size_t i) const { return values_.at(i); }

 private:
  std::vector<Json> values_;
};

// Its name, the arguments the bridge checks before it runs, and what it does with
// their values (in that order).
struct Command {
  std::string name;
  std::vector<Arg> args;
  std::function<Reply(App&, const Args& args)> run;
  // Instead of `run`, for a command that answers later: calls `respond` once, on the UI thread.
  std::function<void(App&, const Args& args, Respond respond)> start = {};
  // When set, the one window whose documents may call it.
  std::string only_window = {};
  // When set, it runs only for the windows and documents the capability admits it to.
  const Capability* capability = nullptr;
  // Instead of `args` and `run`, for a command whose arguments are named and mostly optional: it
  // reads them from the call's object itself, into a struct, once.
  std::function<Reply(App&, const Json& args)> read = {};
};
using CommandTable = std::vector<Command>;

}  // namespace qs
