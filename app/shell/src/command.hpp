// An application command as the IPC bridge runs it: its name, the struct its arguments are
// read into once, and what it does with them; and the answer of a command or window operation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "result.hpp"

namespace qs {

// A JSON value, or the plain error text the page's call rejects with.
using Reply = Result<Json>;

using Respond = std::function<void(Reply)>;

class Capability;

// Reads the named arguments of one call into typed fields. An absent optional argument leaves
// its field alone; the first argument that is missing or of the wrong type is the call's error,
// worded the same for every command.
class ArgReader {
 public:
  ArgReader(const Json& args, std::string_view command) : args_(args), command_(command) {}

  void string(const char* name, std::string& out, bool required = false);
  void string(const char* name, std::optional<std::string>& out);
  void boolean(const char* name, bool& out, bool required = false);
  void number(const char* name, double& out, bool required = false);
  // A number as it came, for an answer that repeats it.
  void number(const char* name, Json& out, bool required = false);
  // Rounded to the nearest whole number; one outside an int's range is an error.
  void integer(const char* name, std::optional<int>& out, bool required = false);
  // A whole number above 0.
  void size(const char* name, int& out);
  void array(const char* name, Json& out, bool required = false);

  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json* find(const char* name, bool required, std::string_view expected);
  void fail(std::string_view name, std::string_view expected);

  const Json& args_;
  std::string_view command_;
  std::optional<std::string> error_;
};

inline constexpr bool kRequired = true;

// The arguments of a command that takes none.
struct NoArgs {
  void read(ArgReader&) {}
};

// A call's arguments read into `Args` (by its `read(ArgReader&)`), or the first one's fault.
template <class Args>
Result<Args> read_args(const Json& args, std::string_view command) {
  ArgReader in(args, command);
  Args read;
  read.read(in);
  if (in.error()) return fail(*in.error());
  return read;
}

// Its name and its call: the call reads the arguments into the command's struct, then runs it,
// answering through `respond` once, now or later on the UI thread.
struct Command {
  std::string name;
  std::function<void(App&, const Json& args, const Respond& respond)> call;
  // When set, the one window whose documents may call it.
  std::string only_window = {};
  // When set, it runs only for the windows and documents the capability admits it to.
  const Capability* capability = nullptr;
};
using CommandTable = std::vector<Command>;

// A command whose arguments are a `Params` (filled by its `read(ArgReader&)`), for one that
// answers later: `start` calls `respond` once, on the UI thread.
template <class Params>
Command deferred_command(std::string name, std::function<void(App&, const Params&, Respond)> start) {
  auto call = [name, start = std::move(start)](App& app, const Json& args, const Respond& respond) {
    auto params = read_args<Params>(args, name);
    if (!params.ok) return respond(Reply::failure(params.error));
    start(app, params.value, respond);
  };
  return {std::move(name), std::move(call)};
}

// As `deferred_command`, for one that answers at once.
template <class Params>
Command command(std::string name, std::function<Reply(App&, const Params&)> run) {
  auto start = [run = std::move(run)](App& app, const Params& params, Respond respond) { respond(run(app, params)); };
  return deferred_command<Params>(std::move(name), std::move(start));
}

// `command`, callable from the documents of one window only.
inline Command only_from(std::string_view window, Command command) {
  command.only_window = std::string(window);
  return command;
}

}  // namespace qs
