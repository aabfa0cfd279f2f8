// The window-shell seam: what a desktop web-view backend offers the program and
// what the program hands it, with no platform type and nothing of the program in
// sight. The GTK backend lives in platform/gtk/ and includes only platform/;
// unit tests drive the program's hooks with a fake of this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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
  bool closable = true;
  bool decorations = true;
  bool overlay_titlebar = false;  // the document runs under a transparent title bar
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // take the focus when shown
  bool visible = true;
};

struct ScreenSize {
  int width = 0, height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_visible() const = 0;
  // The window holds the keyboard focus of the desktop.
  virtual bool has_focus() const = 0;
  // Requests the toolkit always takes (a window manager may still ignore some): nothing to
  // report. toggle_maximize and start_dragging say whether they could be done.
  virtual void hide() = 0;
  virtual void show() = 0;
  // Minimises the window: it stays in the taskbar and the dock.
  virtual void minimize() = 0;
  virtual void set_focus() = 0;
  // Asks the window to close: the window-event listener sees a close request first.
  virtual void close() = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_position(int x, int y) = 0;
  virtual bool start_dragging() = 0;
  virtual bool toggle_maximize() = 0;
  // Keeps the window out of the taskbar, or lets it show there.
  virtual void set_skip_taskbar(bool skip) = 0;
  // Makes the document's area `height` pixels tall, keeping its width.
  virtual void set_content_height(int height) = 0;
  // The part of the window's monitor that windows may fill (without panels and docks);
  // the primary monitor's before the window is first shown, 0 by 0 without any monitor.
  virtual ScreenSize work_area() const = 0;
  // Runs a script in the window's document, without waiting for it.
  virtual void run_script(std::string_view script) = 0;
  // Loads the window's document again, in a new web process if its own has ended.
  virtual void reload() = 0;
};

// Why a window's content ended: a crash, the web process outgrew its memory limit, or it
// stopped answering and was ended.
enum class ContentEnd { Crashed, MemoryLimit, Unresponsive };

// The events of a window, each with the fields of its own kind.
namespace window_event {
// The close button, or close(): the program may keep the window instead.
struct CloseRequested {
  bool prevented = false;
  void prevent() { prevented = true; }
};
struct Destroyed {};
// The window took or lost the keyboard focus of the desktop.
struct FocusChanged {
  bool focused;
};
// The window came on screen, or left it (hidden, minimised).
struct VisibilityChanged {
  bool shown;
};
// A document has finished loading in the window.
struct Loaded {};
// The process that ran the window's document has ended, and the window shows nothing
// live until it is reloaded.
struct ContentEnded {
  ContentEnd why = ContentEnd::Crashed;
};
}  // namespace window_event

using WindowEvent = std::variant<window_event::CloseRequested, window_event::Destroyed, window_event::FocusChanged,
                                 window_event::VisibilityChanged, window_event::Loaded, window_event::ContentEnded>;

// Reopen: the program was started again, or a person clicked one of its notifications.
// MenuItem: an item of the tray icon's menu was chosen.
enum class RunEventKind { Ready, ExitRequested, Exit, Reopen, MenuItem };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code = std::nullopt;
  std::string menu_item = {};  // the chosen item's id, for MenuItem
};

// A desktop notification; a later one with the same id replaces it.
struct Notification {
  std::string id;
  std::string title;
  std::string body;
  bool sound = false;  // ask the desktop for its own event sound
};

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool operator==(const TrayMenuItem&) const = default;
};

// The tray icon drawn as a gauge: a ring filled to `percent` (0 to 100) in `colour` (0xRRGGBB).
struct TrayRing {
  int percent = 0;
  std::uint32_t colour = 0;
  bool operator==(const TrayRing&) const = default;
};

// What the tray icon shows.
struct TrayStatus {
  std::string tooltip;
  bool alert = false;             // the status area is asked for attention
  std::optional<TrayRing> ring;   // nothing: the program's own icon
  bool operator==(const TrayStatus&) const = default;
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
  // The largest screen (monitor) a window may fill.
  virtual ScreenSize screen_size() = 0;
  // Calls `on_exit` once on the UI thread when the child process `pid` has ended, with
  // its wait status; the child is reaped.
  virtual void watch_child(int pid, std::function<void(int wait_status)> on_exit) = 0;
  // Calls `action` once on the UI thread after `delay`; may be called from any thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  // Ends the application like a quit from its own menu: an exit request, then the final exit.
  virtual void quit() = 0;
  // Where the desktop has no notification service or status area, these do nothing.
  virtual void notify(const Notification& notification) = 0;
  virtual void set_tray_status(const TrayStatus& status) = 0;
  virtual void set_tray_menu(const std::vector<TrayMenuItem>& menu) = 0;
  // The machine runs on battery; false where the desktop cannot say.
  virtual bool on_battery() const = 0;
  // A status area shows the tray icon, so a hidden window can be brought back from it.
  virtual bool has_status_area() const = 0;
};

// A document of the private scheme as the backend hands it to the web view.
struct SchemeResponse {
  std::string media_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What happens to a navigation that a document starts.
enum class Navigation { Allow, OpenInBrowser, Refuse };

// The status-area icon: images as themed icon names or absolute file paths, and its
// menu. No menu items, no icon.
struct TrayOptions {
  std::string icon;
  std::string attention_icon;
  // A folder of icons that the names may come from besides the installed theme (a build tree's).
  std::string icon_theme_path;
  std::string title;
  std::vector<TrayMenuItem> menu;
};

// Where the window buttons of an overlay title bar float, from the window's top-left
// corner: inside the part of the document's header that is left to them.
struct ButtonsMargin {
  int left = 0, top = 0;
};

// What the backend is told about the program it shows.
struct ShellOptions {
  // The program's name to the desktop and the folder of its web data. It also names the one
  // instance per desktop session: another start reopens the running one and ends.
  std::string identifier;
  std::string product_name;  // the name shown to people and to automation drivers
  std::string version;       // "major.minor.micro", told to automation drivers
  bool automation = false;   // a WebDriver session may drive the windows (tests only)
  // The script message handler the documents post to: window.webkit.messageHandlers.<name>.
  std::string ipc_handler;
  // The action button of every notification; it reopens the program, as a click on one does.
  std::string notification_action;
  ButtonsMargin window_buttons_margin;
  std::span<const std::uint8_t> window_icon_rgba;  // 32x32 RGBA, the default icon of every window
  std::string scheme;  // the private URL scheme the documents are served from
  std::string origin;  // its origin; a window address without a scheme is relative to it
  WindowOptions main_window;  // created once the loop runs (or when a driver asks first)
  // The private memory a web process may reach before it is ended (its windows then see
  // ContentEnded); WebKit starts freeing its caches at half of it. 0 leaves WebKit's default, no limit.
  std::size_t web_memory_limit_mb = 0;
  TrayOptions tray;
};

// The program's side of the seam; the backend calls these on its UI thread.
struct Hooks {
  // Once, when the loop is ready and the configured window exists.
  std::function<void(App&)> setup;
  // Answers one IPC message from the document in `caller`, whose origin is `origin`; a
  // message that is not JSON arrives as null. The program calls `reply` once, now or
  // later on the UI thread; the answer goes back to the document as it is.
  std::function<void(App&, Window& caller, std::string_view origin, const Json& message,
                     std::function<void(Json)> reply)>
      answer_ipc;
  // Resolves a path of the private scheme; nothing answers the request with "not found".
  std::function<std::optional<SchemeResponse>(std::string_view path)> serve_scheme;
  std::function<void(App&, Window&, WindowEvent&)> on_window_event;
  // The machine went on battery or back to mains power.
  std::function<void(App&, bool on_battery)> on_power_source;
  // Decides a navigation to `uri` in any frame of a window; `automation` when a driver
  // controls the application. Without this hook every navigation is refused.
  std::function<Navigation(std::string_view uri, bool automation)> navigation;
};

class Application : public App {
 public:
  // Runs the event loop; the shell ends the process when the loop ends.
  [[noreturn]] virtual void run(std::function<void(App&, const RunEvent&)> on_run_event) = 0;
};

// Implemented by the platform backend. Null with `error` set when building fails.
std::unique_ptr<Application> build_application(ShellOptions options, Hooks hooks, std::string& error);

}  // namespace qs
