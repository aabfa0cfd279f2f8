// The resident program of the GTK backend: GTK for the tray icon's menu, the session's one
// instance through GtkApplication, the tray icon and notifications; no WebKit.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/gtk/desktop_notifier.hpp"
#include "platform/gtk/tray_icon.hpp"
#include "platform/resident_shell.hpp"

namespace qs::gtk {

class GtkResidentApp final : public Application {
 public:
  GtkResidentApp(ShellOptions options, ResidentHooks hooks) : options_(std::move(options)), hooks_(std::move(hooks)) {}
  ~GtkResidentApp() override;

  bool init(std::string& error);

  Window* window(std::string_view) override { return nullptr; }
  std::vector<Window*> windows() override { return {}; }
  std::optional<std::string> create_window(const WindowOptions&) override {
    return "the resident program opens no windows";
  }
  ManagedState& state() override { return state_; }
  ScreenSize screen_size() override { return {}; }
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override;
  void after(std::chrono::milliseconds delay, std::function<void()> action) override;
  void quit() override;
  void notify(const Notification& notification) override {
    if (notifier_) notifier_->notify(notification);
  }
  void set_tray_status(const TrayStatus& status) override {
    if (tray_) tray_->set_status(status);
  }
  void set_tray_menu(const std::vector<TrayMenuItem>& menu) override {
    if (tray_) tray_->set_menu(menu);
  }
  bool on_battery() const override { return false; }
  bool has_status_area() const override { return tray_ && tray_->shown(); }
  [[noreturn]] void run(std::function<void(App&, const RunEvent&)> on_run_event) override;

 private:
  static void on_activate(GApplication*, gpointer self);
  // Claims the session's one instance; false when another process holds it already.
  bool claim_instance();
  void start_desktop_integration();
  void emit(RunEventKind kind, std::string menu_item = {}) {
    if (on_run_event_) on_run_event_(*this, RunEvent{kind, std::nullopt, std::move(menu_item)});
  }

  ShellOptions options_;
  ResidentHooks hooks_;
  ManagedState state_;
  GtkApplication* instance_ = nullptr;  // null without a session bus: no single instance then
  bool remote_ = false;                 // another process is the instance
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::function<void(App&, const RunEvent&)> on_run_event_;
};

}  // namespace qs::gtk
