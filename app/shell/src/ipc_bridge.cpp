/*
 * Takes one message from a document to its answer. dispatch_ipc checks the message's shape, then
 * the caller's origin, and only then routes by name: a name with a bar goes through the capability
 * to a fixed table of window operations, any other to the command list it was given. Handlers read
 * their arguments into small structs before acting, and a refusal travels back as a failed Reply.
 * Window creation has a single path, used by both the window API and the widget toggle, so both
 * meet the same checks.
 */
#include "ipc_bridge.hpp"

#include <algorithm>
#include <map>

#include "dashboard.hpp"

namespace qs {

namespace {

// An address of the application's own documents: a path relative to its origin, or
// an address on that origin. Anything with a scheme of its own, or a network path, is not.
bool own_document(std::string_view url, std::string_view origin) {
  if (url.starts_with(origin)) return url.size() == origin.size() || url[origin.size()] == '/';
  if (url.starts_with("//") || url.starts_with("\\")) return false;
  const auto scheme_end = url.find(':');
  // A colon ends a scheme only if no slash, question mark or hash comes before it: `data:x` is
  // refused, while `a?t=1:2` is a relative path and passes.
  return scheme_end == std::string_view::npos || url.find_first_of("/?#") < scheme_end;
}

// The options of a window the documents ask for.
struct WindowOptionsArgs {
  WindowOptions options;
  void read(ArgReader& in) {
    in.string("label", options.label, kRequired);
    in.string("url", options.url);
    in.size("width", options.width);
    in.size("height", options.height);
    in.integer("x", options.x);
    in.integer("y", options.y);
    in.boolean("decorations", options.decorations);
    in.boolean("transparent", options.transparent);
    in.boolean("alwaysOnTop", options.always_on_top);
    in.boolean("skipTaskbar", options.skip_taskbar);
    in.boolean("focus", options.focus);
    in.boolean("center", options.center);
  }
};

Reply open_window(App& app, const Capability& capability, const WindowOptions& options) {
  // The request is checked before the label is looked up, so a label that is not allowed gets that
  // answer even when a window already has it.
  if (auto error = window_request_error(options, capability, app.screen_size())) return Reply::failure(*error);
  if (app.window(options.label)) return Reply::failure("a window labelled `" + options.label + "` already exists");
  if (auto error = app.create_window(options)) return Reply::failure(*error);
  return Reply::success();
}

// The window an operation acts on: the calling window, unless `label` names another.
struct WindowArgs {
  std::optional<std::string> label;
  void read(ArgReader& in) { in.string("label", label); }
};

struct OnTopArgs : WindowArgs {
  bool value = false;
  void read(ArgReader& in) {
    // This read hides the one of the base, so the base has to be called by hand; without it a
    // given `label` would never be read and the operation would fall on the calling window.
    WindowArgs::read(in);
    in.boolean("value", value, kRequired);
  }
};

struct PositionArgs : WindowArgs {
  std::optional<int> x, y;
  void read(ArgReader& in) {
    WindowArgs::read(in);
    in.integer("x", x, kRequired);
    in.integer("y", y, kRequired);
  }
};

// One window-shell operation: the call's arguments (already admitted) and its answer.
using ShellOperation = std::function<Reply(App&, const Capability&, const IpcCaller&, std::string_view operation,
                                           const Json& args)>;

// An operation on one window; `act` answers whether it could be done.
template <class Args>
ShellOperation on_window(std::function<bool(Window&, const Args&)> act) {
  // The returned operation owns `act`, since it stays in the static table long after on_window has
  // returned. It can fail in three steps, each with its own text: bad arguments, no such window,
  // and `act` answering false.
  return [act = std::move(act)](App& app, const Capability&, const IpcCaller& caller, std::string_view operation,
                                const Json& json) {
    const auto args = read_args<Args>(json, operation);
    if (!args.ok) return Reply::failure(args.error);
    // A call from `widget-a` without a label acts on `widget-a` itself.
    const std::string label = args.value.label.value_or(caller.label);
    Window* window = app.window(label);
    if (!window) return Reply::failure("window `" + label + "` not found");
    if (!act(*window, args.value)) return Reply::failure(std::string(operation) + " failed for window `" + label + "`");
    return Reply::success();
  };
}

// An operation on one window that cannot fail.
ShellOperation on_window(void (Window::*act)()) {
  // Supplies the `true` a void method cannot return, which leaves bad arguments and a missing
  // window as the only failures.
  return on_window<WindowArgs>([act](Window& window, const WindowArgs&) {
    (window.*act)();
    return true;
  });
}

Reply nothing_to_do(App&, const Capability&, const IpcCaller&, std::string_view, const Json&) {
  return Reply::success();
}

// Every window-shell operation the bridge carries out.
const std::map<std::string, ShellOperation, std::less<>>& shell_operations() {
  // Built on the first call and shared from then on. The transparent `std::less<>` lets
  // shell_operation search with a string_view without building a string.
  static const std::map<std::string, ShellOperation, std::less<>> operations = {
      {"webview|create_webview_window",
       [](App& app, const Capability& capability, const IpcCaller&, std::string_view operation, const Json& json) {
         const auto args = read_args<WindowOptionsArgs>(json, operation);
         return args.ok ? open_window(app, capability, args.value.options) : Reply::failure(args.error);
       }},
      {"window|get_all_windows",
       [](App& app, const Capability&, const IpcCaller&, std::string_view, const Json&) {
         Json labels = Json::array();
         for (Window* window : app.windows()) labels.push_back(window->label());
         return Reply::success(std::move(labels));
       }},
      // The UI keeps its event listeners to itself; the shell has nothing to register.
      {"event|listen", nothing_to_do},
      {"event|unlisten", nothing_to_do},
      {"window|show", on_window(&Window::show)},
      {"window|hide", on_window(&Window::hide)},
      {"window|set_focus", on_window(&Window::set_focus)},
      {"window|close", on_window(&Window::close)},
      {"window|start_dragging",
       on_window<WindowArgs>([](Window& window, const WindowArgs&) { return window.start_dragging(); })},
      {"window|toggle_maximize",
       on_window<WindowArgs>([](Window& window, const WindowArgs&) { return window.toggle_maximize(); })},
      {"window|set_always_on_top", on_window<OnTopArgs>([](Window& window, const OnTopArgs& args) {
         window.set_always_on_top(args.value);
         return true;
       })},
      {"window|set_position", on_window<PositionArgs>([](Window& window, const PositionArgs& args) {
         // Dereferenced without a check: both are read as kRequired, and on_window calls this only
         // after read_args has succeeded. Making either one optional would need a test here.
         window.set_position(*args.x, *args.y);
         return true;
       })},
  };
  return operations;
}

Reply shell_operation(App& app, const Capability& capability, const IpcCaller& caller, std::string_view operation,
                      const Json& args) {
  // Admission comes before the lookup, so a refused caller hears "not allowed" whether or not the
  // operation exists. "Not offered" is left for names the capability admits but the table lacks.
  if (!capability.admits(operation, caller.label, caller.origin)) {
    return Reply::failure("operation " + std::string(operation) + " not allowed for window `" + caller.label + "`");
  }
  const auto& operations = shell_operations();
  const auto offered = operations.find(operation);
  if (offered == operations.end()) {
    return Reply::failure("operation " + std::string(operation) + " is not offered by this shell");
  }
  return offered->second(app, capability, caller, operation, args);
}

void application_command(App& app, const CommandTable& commands, const IpcCaller& caller, std::string_view name,
                         const Json& args, const Respond& respond) {
  // The first command with the name wins, so a later duplicate in the table would never be
  // reached.
  const auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  if (command == commands.end()) return respond(Reply::failure("command " + std::string(name) + " not found"));
  // A command with a capability is judged by that alone, and its only_window is not looked at.
  // Without one, an empty only_window admits every label, and a set one must match exactly: with
  // `main`, a call from `widget-claude` is refused. The origin was already checked in
  // dispatch_ipc.
  const bool admitted = command->capability ? command->capability->admits(name, caller.label, caller.origin)
                                            : command->only_window.empty() || caller.label == command->only_window;
  if (!admitted) {
    return respond(
        Reply::failure("command " + std::string(name) + " not allowed for window `" + caller.label + "`"));
  }

  command->call(app, args, respond);
}

}  // namespace

void dispatch_ipc(App& app, const CommandTable& commands, const Capability& capability, const IpcCaller& caller,
                  const Json& message, const Respond& respond) {
  // For a message that is not an object both iterators become end(), so the one test below covers
  // a wrong type, a missing key and a value of the wrong kind. Its order matters: each iterator is
  // compared with end() before it is dereferenced.
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  const auto args = message.is_object() ? message.find("args") : message.end();
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_object()) {
    return respond(
        Reply::failure("invalid IPC message: expected an object with a string `cmd` and an object `args`"));
  }
  // A reference into `message`, not a copy. get_ref throws on anything but a string, which the
  // test above has ruled out.
  const auto& name = cmd->get_ref<const std::string&>();
  // Nothing but the application's own documents may call anything.
  if (!capability.is_own_origin(caller.origin)) {
    return respond(Reply::failure("command " + name + " not allowed from origin `" + caller.origin + "`"));
  }
  // Shell operations return their Reply, so it is passed on right here; an application command is
  // given `respond` itself and may answer later.
  if (name.find('|') != std::string::npos) return respond(shell_operation(app, capability, caller, name, *args));
  application_command(app, commands, caller, name, *args, respond);
}

const std::vector<std::string>& offered_shell_operations() {
  static const std::vector<std::string> offered = [] {
    // Taken from the table itself, so the list cannot drift from what is carried out; the names
    // come in the map's sorted order.
    std::vector<std::string> names;
    for (const auto& [name, operation] : shell_operations()) names.push_back(name);
    return names;
  }();
  return offered;
}

std::optional<std::string> window_request_error(const WindowOptions& options, const Capability& capability,
                                                ScreenSize screen) {
  const auto& label = options.label;
  // Space, control characters and DEL fail. So do bytes above 0x7f: where char is signed they are
  // negative and fail the first comparison, elsewhere the second.
  const bool printable = std::all_of(label.begin(), label.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (label.empty() || label.size() > 64 || !printable || !capability.covers_window(label)) {
    return "window label not allowed: expected 1 to 64 printable characters matching main or widget-*";
  }
  if (!own_document(options.url, capability.origin())) {
    return "window url not allowed: only documents of " + capability.origin() + " may be opened";
  }
  // A window exactly as large as the screen passes: on 1920x1080, a width of 1920 is accepted and
  // 1921 is not.
  if (options.width > screen.width || options.height > screen.height) {
    return "window size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
           " is larger than the screen (" + std::to_string(screen.width) + "x" + std::to_string(screen.height) + ")";
  }
  return std::nullopt;
}

Command toggle_widget_command(const Capability& capability) {
  // `capability` is captured by reference, so it has to outlive the returned command and its
  // copies.
  Command toggle = command<WindowOptionsArgs>("toggle_widget", [&capability](App& app, const WindowOptionsArgs& args) {
    const WindowOptions& options = args.options;
    // Tested before anything is closed; otherwise a call with the label `main` would close the
    // dashboard instead of a widget.
    if (!options.label.starts_with(kWidgetPrefix)) {
      return Reply::failure("toggle_widget opens and closes widgets only: `" + std::string(kWidgetPrefix) + "*`");
    }
    // For an open widget only the label counts: its url and size are not checked, as nothing is
    // created.
    if (Window* open = app.window(options.label)) {
      open->close();
      return Reply::success("closed");
    }
    Reply opened = open_window(app, capability, options);
    return opened.ok ? Reply::success("opened") : opened;
  });
  // The capability is left unset here, so application_command falls back to comparing the caller's
  // label with this one.
  toggle.only_window = std::string(kDashboardLabel);
  return toggle;
}

Json reply_message(const Reply& reply) {
  return reply.ok ? Json{{"ok", reply.value}} : Json{{"error", reply.error}};
}

}  // namespace qs
