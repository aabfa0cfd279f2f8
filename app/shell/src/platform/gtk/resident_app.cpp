#include "platform/gtk/resident_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/gtk/main_loop.hpp"

namespace qs::gtk {

GtkResidentApp::~GtkResidentApp() {
  tray_.reset();
  notifier_.reset();
  g_clear_object(&instance_);
}

bool GtkResidentApp::init(std::string& error) {
  g_set_prgname(options_.identifier.c_str());
  // The resident shows no window (a status area draws its menu), so it needs neither an
  // accessibility bridge (screen readers would find the program twice, once with nothing in it)
  // nor GL, whose visual check loads the GL driver, in software LLVM: three times the memory of
  // the rest of the resident. The host it starts still reads the person's own settings.
  const char* const kWithout[][2] = {{"NO_AT_BRIDGE", "1"}, {"GDK_GL", "disable"}};
  std::vector<const char*> set_here;
  for (const auto& [name, value] : kWithout) {
    if (g_getenv(name)) continue;
    g_setenv(name, value, TRUE);
    set_here.push_back(name);
  }
  GError* gtk_error = nullptr;
  const bool opened = gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gtk_error);
  for (const char* name : set_here) g_unsetenv(name);
  if (!opened) {
    error = gtk_error ? gtk_error->message : "cannot open the display";
    if (gtk_error) g_error_free(gtk_error);
    return false;
  }
  gdk_set_program_class(options_.identifier.c_str());
  g_set_application_name(options_.product_name.c_str());
  // Another start of the program only hands over to the running one (see run).
  remote_ = !claim_instance();
  return true;
}

bool GtkResidentApp::claim_instance() {
  instance_ = gtk_application_new(options_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(instance_), nullptr, &error)) {
    // No session bus: a program of its own, as on a desktop without one.
    std::fprintf(stderr, "%s runs without a single instance: %s\n", options_.product_name.c_str(), error->message);
    g_error_free(error);
    g_clear_object(&instance_);
    return true;
  }
  if (g_application_get_is_remote(G_APPLICATION(instance_))) return false;
  g_signal_connect(instance_, "activate", G_CALLBACK(on_activate), this);
  return true;
}

void GtkResidentApp::on_activate(GApplication*, gpointer self) {
  // Another start of the program asks this one to come forward.
  static_cast<GtkResidentApp*>(self)->emit(RunEventKind::Reopen);
}

void GtkResidentApp::start_desktop_integration() {
  if (!instance_) return;  // no session bus, no desktop services on it
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(instance_));
  notifier_ = std::make_unique<DesktopNotifier>(bus, options_.product_name, options_.identifier, options_.tray.icon,
                                                options_.notification_action, [this] { emit(RunEventKind::Reopen); });
  if (!options_.tray.menu.empty()) {
    tray_ = std::make_unique<TrayIcon>(bus, options_.identifier, options_.tray,
                                       [this](const std::string& item) { emit(RunEventKind::MenuItem, item); });
    tray_->on_shown_change([this](bool shown) {
      if (hooks_.on_status_area) hooks_.on_status_area(*this, shown);
    });
  }
}

void GtkResidentApp::watch_child(int pid, std::function<void(int wait_status)> on_exit) {
  watch_child_on_loop(pid, std::move(on_exit));
}

void GtkResidentApp::after(std::chrono::milliseconds delay, std::function<void()> action) {
  after_on_loop(delay, std::move(action));
}

void GtkResidentApp::quit() {
  emit(RunEventKind::ExitRequested);
  gtk_main_quit();
}

void GtkResidentApp::run(std::function<void(App&, const RunEvent&)> on_run_event) {
  if (remote_) {
    std::printf("%s is running already: showing its dashboard\n", options_.product_name.c_str());
    std::fflush(stdout);
    g_application_activate(G_APPLICATION(instance_));
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(instance_)), nullptr, nullptr);
    std::exit(0);
  }
  on_run_event_ = std::move(on_run_event);
  run_loop(
      [this] {
        if (hooks_.setup) hooks_.setup(*this);
        start_desktop_integration();
        emit(RunEventKind::Ready);
      },
      [this] { emit(RunEventKind::Exit); });
}

}  // namespace qs::gtk

namespace qs {

std::unique_ptr<Application> build_resident(ShellOptions options, ResidentHooks hooks, std::string& error) {
  auto app = std::make_unique<gtk::GtkResidentApp>(std::move(options), std::move(hooks));
  if (!app->init(error)) return nullptr;
  return app;
}

}  // namespace qs
