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
  return scheme_end == std::string_view::npos || url.find_first_of("/?#") < scheme_end;
}

// The options of a window the documents ask for.
void read_window_options(ArgReader& in, WindowOptions& options) {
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

Reply open_window(App& app, const Capability& capability, const WindowOptions& options) {
  if (auto error = window_request_error(options, capability, app.screen_size())) return Reply::failure(*error);
  if (app.window(options.label)) return Reply::failure("a window labelled `" + options.label + "` already exists");
  if (auto error = app.create_window(options)) return Reply::failure(*error);
  return Reply::success();
}

Reply create_webview_window(App& app, const Capability& capability, std::string_view operation, const Json& args) {
  ArgReader in(args, operation);
  WindowOptions options;
  read_window_options(in, options);
  if (in.error()) return Reply::failure(*in.error());
  return open_window(app, capability, options);
}

Reply all_window_labels(App& app) {
  Json labels = Json::array();
  for (Window* window : app.windows()) labels.push_back(window->label());
  return Reply::success(std::move(labels));
}

// The operations on one window that take no value.
// Those that may not be done answer false.
const std::map<std::string_view, std::function<bool(Window&)>> kPlainWindowOperations = {
    {"window|show", [](Window& w) { w.show(); return true; }},
    {"window|hide", [](Window& w) { w.hide(); return true; }},
    {"window|set_focus", [](Window& w) { w.set_focus(); return true; }},
    {"window|close", [](Window& w) { w.close(); return true; }},
    {"window|start_dragging", &Window::start_dragging},
    {"window|toggle_maximize", &Window::toggle_maximize},
};

// The operations on one window, which is the calling window unless `label` names another.
std::optional<Reply> window_operation(App& app, const IpcCaller& caller, std::string_view operation,
                                      const Json& args) {
  const auto& plain = kPlainWindowOperations;
  const auto action = plain.find(operation);
  const bool on_top = operation == "window|set_always_on_top", position = operation == "window|set_position";
  if (action == plain.end() && !on_top && !position) return std::nullopt;

  ArgReader in(args, operation);
  std::string label = caller.label;
  in.string("label", label);
  bool value = false;
  std::optional<int> x, y;
  if (on_top) in.boolean("value", value, kRequired);
  if (position) {
    in.integer("x", x, kRequired);
    in.integer("y", y, kRequired);
  }
  if (in.error()) return Reply::failure(*in.error());

  Window* window = app.window(label);
  if (!window) return Reply::failure("window `" + label + "` not found");
  bool done = true;
  if (on_top) window->set_always_on_top(value);
  else if (position) window->set_position(*x, *y);
  else done = action->second(*window);
  if (!done) return Reply::failure(std::string(operation) + " failed for window `" + label + "`");
  return Reply::success();
}

Reply shell_operation(App& app, const Capability& capability, const IpcCaller& caller, std::string_view operation,
                      const Json& args) {
  if (!capability.admits(operation, caller.label, caller.origin)) {
    return Reply::failure("operation " + std::string(operation) + " not allowed for window `" + caller.label + "`");
  }
  const auto& offered = offered_shell_operations();
  if (std::ranges::find(offered, operation) == offered.end()) {
    return Reply::failure("operation " + std::string(operation) + " is not offered by this shell");
  }
  if (operation == "webview|create_webview_window") return create_webview_window(app, capability, operation, args);
  if (operation == "window|get_all_windows") return all_window_labels(app);
  // The UI keeps its event listeners to itself; the shell has nothing to register.
  if (operation == "event|listen" || operation == "event|unlisten") return Reply::success();
  return std::move(*window_operation(app, caller, operation, args));
}

void application_command(App& app, const CommandTable& commands, const IpcCaller& caller, std::string_view name,
                         const Json& args, const Respond& respond) {
  const auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  if (command == commands.end()) return respond(Reply::failure("command " + std::string(name) + " not found"));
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
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  const auto args = message.is_object() ? message.find("args") : message.end();
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_object()) {
    return respond(
        Reply::failure("invalid IPC message: expected an object with a string `cmd` and an object `args`"));
  }
  const auto& name = cmd->get_ref<const std::string&>();
  // Nothing but the application's own documents may call anything.
  if (!capability.is_own_origin(caller.origin)) {
    return respond(Reply::failure("command " + name + " not allowed from origin `" + caller.origin + "`"));
  }
  if (name.find('|') != std::string::npos) return respond(shell_operation(app, capability, caller, name, *args));
  application_command(app, commands, caller, name, *args, respond);
}

const std::vector<std::string>& offered_shell_operations() {
  static const std::vector<std::string> offered = [] {
    std::vector<std::string> names = {"webview|create_webview_window", "window|get_all_windows", "event|listen",
                                      "event|unlisten",  "window|set_always_on_top", "window|set_position"};
    for (const auto& [name, action] : kPlainWindowOperations) names.emplace_back(name);
    return names;
  }();
  return offered;
}

std::optional<std::string> window_request_error(const WindowOptions& options, const Capability& capability,
                                                ScreenSize screen) {
  const auto& label = options.label;
  const bool printable = std::all_of(label.begin(), label.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (label.empty() || label.size() > 64 || !printable || !capability.covers_window(label)) {
    return "window label not allowed: expected 1 to 64 printable characters matching main or widget-*";
  }
  if (!own_document(options.url, capability.origin())) {
    return "window url not allowed: only documents of " + capability.origin() + " may be opened";
  }
  if (options.width > screen.width || options.height > screen.height) {
    return "window size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
           " is larger than the screen (" + std::to_string(screen.width) + "x" + std::to_string(screen.height) + ")";
  }
  return std::nullopt;
}

namespace {

// The widget's window options, as create_webview_window takes them.
struct ToggleWidgetArgs {
  WindowOptions options;
  void read(ArgReader& in) { read_window_options(in, options); }
};

}  // namespace

Command toggle_widget_command(const Capability& capability) {
  Command toggle = command<ToggleWidgetArgs>("toggle_widget", [&capability](App& app, const ToggleWidgetArgs& args) {
    const WindowOptions& options = args.options;
    if (!options.label.starts_with(kWidgetPrefix)) {
      return Reply::failure("toggle_widget opens and closes widgets only: `" + std::string(kWidgetPrefix) + "*`");
    }
    if (Window* open = app.window(options.label)) {
      open->close();
      return Reply::success("closed");
    }
    Reply opened = open_window(app, capability, options);
    return opened.ok ? Reply::success("opened") : opened;
  });
  toggle.only_window = std::string(kDashboardLabel);
  return toggle;
}

Json reply_message(const Reply& reply) {
  return reply.ok ? Json{{"ok", reply.value}} : Json{{"error", reply.error}};
}

}  // namespace qs
