// The window-shell seam: everything the program needs from a desktop web-view
// shell, with no platform type in sight. The GTK backend lives in platform/gtk/;
// unit tests drive the program's hooks with a fake of this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/managed_state.hpp"

namespace qs {

using Json = nlohmann::json;

// Options of a web-view window, from the compiled-in configuration or from the UI.
struct WindowOptions {
  std::string label;
  std::string url;  // relative to the application's own origin, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool overlay_titlebar = false;  // the document runs under a transparent title bar
  bool title_visible = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // take the focus when shown
  bool visible = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool hide() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
  // Asks the window to close: the window-event listener sees a close request first.
  virtual bool close() = 0;
  virtual bool set_always_on_top(bool on_top) = 0;
  virtual bool set_position(int x, int y) = 0;
  virtual bool start_dragging() = 0;
  virtual bool toggle_maximize() = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code = std::nullopt;
};

// The application as the hooks see it.
class App {
 public:
  virtual ~App() = default;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  // Creates a web-view window; the answer is an error text, or nothing on success.
  virtual std::optional<std::string> create_window(const WindowOptions& options) = 0;
  virtual ManagedState& state() = 0;
};

// The answer of a command or window operation: a JSON value or a plain error text.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  static Reply success(Json v = nullptr) { return {true, std::move(v), {}}; }
  static Reply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// An application command: its name, the string arguments the bridge checks
// before it runs, and what it does with their values (in that order).
struct Command {
  std::string name;
  std::vector<std::string> string_args;
  std::function<Reply(App&, const std::vector<std::string>& args)> run;
};
using CommandTable = std::vector<Command>;

struct Hooks {
  std::function<void(App&)> setup;
  CommandTable commands;
  std::function<void(Window&, WindowEvent&)> on_window_event;
};

class Application : public App {
 public:
  // Runs the event loop; the shell ends the process when the loop ends.
  [[noreturn]] virtual void run(std::function<void(App&, const RunEvent&)> on_run_event) = 0;
};

struct AppContext;

// Implemented by the platform backend. Null with `error` set when building fails.
std::unique_ptr<Application> build_application(const AppContext& context, Hooks hooks, std::string& error);

}  // namespace qs
