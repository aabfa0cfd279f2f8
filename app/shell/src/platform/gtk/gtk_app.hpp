// The window host of the GTK backend: GTK's start, the web context with the private scheme
// and automation, the windows it owns, and the event loop with its quit signals. The one
// instance per session, the tray icon and notifications are the resident program's
// (resident_app): the host's program hands them over to it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/power_source.hpp"
#include "platform/shell.hpp"

namespace qs::gtk {

class GtkShellApp final : public Application, private WindowHost {
 public:
  GtkShellApp(ShellOptions options, Hooks hooks) : options_(std::move(options)), hooks_(std::move(hooks)) {}

  // False means GTK could not start, and error says why. True also covers a second start of the
  // program: then remote_ is set, no web context exists, and run only activates the other process.
  bool init(std::string& error);

  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  std::optional<std::string> create_window(const WindowOptions& options) override;
  ManagedState& state() override { return state_; }
  ScreenSize screen_size() override;
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override;
  void after(std::chrono::milliseconds delay, std::function<void()> action) override;
  void quit() override;
  // The resident shows these; a host has neither tray icon nor notifications of its own.
  void notify(const Notification&) override {}
  void set_tray_status(const TrayStatus&) override {}
  void set_tray_menu(const std::vector<TrayMenuItem>&) override {}
  bool has_status_area() const override { return false; }

  // Reports false until the power source has been created.
  bool on_battery() const override { return power_ && power_->on_battery(); }
  [[noreturn]] void run(std::function<void(App&, const RunEvent&)> on_run_event) override;

 private:
  WebKitWebContext* web_context() const override { return web_context_; }
  bool automation() const override { return options_.automation; }
  const std::string& origin() const override { return options_.origin; }
  const std::string& ipc_handler() const override { return options_.ipc_handler; }
  ButtonsMargin window_buttons_margin() const override { return options_.window_buttons_margin; }
  bool software_rendering() const override { return software_rendering_; }
  bool layer_shell() const override { return layer_shell_; }
  void deliver_window_event(Window& window, WindowEvent& event) override {
    if (hooks_.on_window_event) hooks_.on_window_event(*this, window, event);
  }
  void answer_ipc(Window& caller, std::string_view origin, const Json& message,
                  std::function<void(Json)> reply) override {
    if (hooks_.answer_ipc) hooks_.answer_ipc(*this, caller, origin, message, std::move(reply));
    else reply(nullptr);
  }
  Navigation navigation(std::string_view uri) override {
    return hooks_.navigation ? hooks_.navigation(uri, options_.automation) : Navigation::Refuse;
  }
  void forget(GtkShellWindow* window) override;

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  void create_configured_windows();
  void emit(RunEventKind kind, std::string menu_item = {}) {
    if (on_run_event_) on_run_event_(*this, RunEvent{kind, std::nullopt, std::move(menu_item)});
  }

  ShellOptions options_;
  Hooks hooks_;
  ManagedState state_;
  WebKitWebContext* web_context_ = nullptr;
  bool configured_windows_created_ = false;
  bool software_rendering_ = false;
  bool layer_shell_ = false;  // the compositor offers layer surfaces
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::unique_ptr<PowerSource> power_;
  std::function<void(App&, const RunEvent&)> on_run_event_;
};

}  // namespace qs::gtk
