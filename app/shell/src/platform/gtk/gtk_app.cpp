#include "platform/gtk/gtk_app.hpp"

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/scheme_handler.hpp"

namespace qs::gtk {

namespace {

constexpr int kIconSide = 32;

void set_default_icon(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != kIconSide * kIconSide * 4) return;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                                             kIconSide * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

bool has_render_node() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dri)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dri);
  return found;
}

// WebKit's DMA-BUF renderer hands frames over through a GPU render node. Without one (a
// virtual display, no GPU driver) it composites in software and hands the frames over in
// shared memory, which shows a window seconds late and doubles what an idle page costs;
// there the windows that can do without compositing paint their pages straight into the
// window (see GtkShellWindow). With a GPU every window composites. A value the user set
// for the renderer wins.
bool renders_in_software() {
  return !has_render_node() && !g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

// GStreamer's automatic audio sink tries JACK, whose client library takes a lock in a
// database under /dev/shm that every program of the user shares. A web process ended while it
// holds that lock (the answer watch ends frozen ones) leaves every later media pipeline of the
// user waiting on it for good: each window froze at its first clip until the machine restarted.
// The clips are silent, so our web processes never ask JACK.
void keep_media_off_jack() {
  const char* ranks = g_getenv("GST_PLUGIN_FEATURE_RANK");
  std::string value = ranks && *ranks ? std::string(ranks) + ",jackaudiosink:NONE" : "jackaudiosink:NONE";
  g_setenv("GST_PLUGIN_FEATURE_RANK", value.c_str(), TRUE);
}

// The compositor offers layer surfaces. Its globals are read here rather than by asking
// gtk-layer-shell, which warns wherever they are missing (weston, GNOME).
bool offers_layer_shell() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return false;
  wl_display* wayland = gdk_wayland_display_get_wl_display(display);
  wl_registry* registry = wl_display_get_registry(wayland);
  bool found = false;
  static const wl_registry_listener listener = {
      [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &found);
  wl_display_roundtrip(wayland);
  wl_registry_destroy(registry);
  return found && gtk_layer_is_supported();
#else
  return false;
#endif
}

// GNOME Shell under Wayland keeps no window above the others and places every window itself;
// through XWayland both work, at the cost of XWayland's scaling. A backend the user chose wins.
void choose_backend() {
  if (g_getenv("GDK_BACKEND") || !g_getenv("WAYLAND_DISPLAY") || !g_getenv("DISPLAY")) return;
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  gchar** names = g_strsplit(desktops ? desktops : "", ":", -1);
  const bool gnome = g_strv_contains(names, "GNOME");
  g_strfreev(names);
  if (gnome) gdk_set_allowed_backends("x11");
}

}  // namespace

bool GtkShellApp::init(std::string& error) {
  software_rendering_ = renders_in_software();
  keep_media_off_jack();
  choose_backend();
  // The Wayland app id (the program's name) and the X11 class are both the desktop entry's
  // name, so docks and task bars find its icon and name.
  g_set_prgname(options_.identifier.c_str());
  GError* gtk_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gtk_error)) {
    error = gtk_error ? gtk_error->message : "cannot open the display";
    if (gtk_error) g_error_free(gtk_error);
    return false;
  }
  // GTK's start sets the class to the name with a capital, which matches no desktop entry.
  gdk_set_program_class(options_.identifier.c_str());
  layer_shell_ = offers_layer_shell();
  g_set_application_name(options_.product_name.c_str());
  set_default_icon(options_.window_icon_rgba);
  install_window_style();

  // Local storage and caches persist in the application's own directories.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + options_.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + options_.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // WebKit's web process keeps a few KB for every message the page takes and never gives
  // them back, while the page's own objects stay constant, so its memory is bounded here:
  // past the limit WebKit frees what it can, and if it is still over, it ends the process
  // and the windows load their documents again.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  if (options_.web_memory_limit_mb > 0) {
    webkit_memory_pressure_settings_set_memory_limit(memory, static_cast<guint>(options_.web_memory_limit_mb));
    // Each threshold is checked against the others as it is set: strict goes first.
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  }
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);

  register_scheme(web_context_, options_.scheme, hooks_.serve_scheme);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return true;
}

void GtkShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->options_.product_name.c_str());
  guint64 major = 0, minor = 0, micro = 0;
  std::sscanf(app->options_.version.c_str(), "%" G_GUINT64_FORMAT ".%" G_GUINT64_FORMAT ".%" G_GUINT64_FORMAT, &major,
              &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

WebKitWebView* GtkShellApp::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  // The driver may ask before the loop has created the configured window.
  app->create_configured_windows();
  auto* main = static_cast<GtkShellWindow*>(app->window(app->options_.main_window.label));
  return main ? main->view() : nullptr;
}

Window* GtkShellApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> GtkShellApp::windows() {
  std::vector<Window*> all;
  for (auto& w : windows_) all.push_back(w.get());
  return all;
}

std::optional<std::string> GtkShellApp::create_window(const WindowOptions& options) {
  if (window(options.label)) return "a window labelled `" + options.label + "` already exists";
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
  windows_.push_back(std::make_unique<GtkShellWindow>(static_cast<WindowHost&>(*this), options, related));
  return std::nullopt;
}

ScreenSize GtkShellApp::screen_size() {
  ScreenSize largest;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    largest.width = std::max(largest.width, area.width);
    largest.height = std::max(largest.height, area.height);
  }
  return largest;
}

void GtkShellApp::watch_child(int pid, std::function<void(int wait_status)> on_exit) {
  watch_child_on_loop(pid, std::move(on_exit));
}

void GtkShellApp::after(std::chrono::milliseconds delay, std::function<void()> action) {
  after_on_loop(delay, std::move(action));
}

void GtkShellApp::create_configured_windows() {
  if (configured_windows_created_) return;
  configured_windows_created_ = true;
  create_window(options_.main_window);
}

void GtkShellApp::forget(GtkShellWindow* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // Freed once GTK is done with the destroy signal.
  GtkShellWindow* released = it->release();
  windows_.erase(it);
  g_idle_add(
      [](gpointer data) -> gboolean {
        delete static_cast<GtkShellWindow*>(data);
        return G_SOURCE_REMOVE;
      },
      released);
  if (windows_.empty()) {
    emit(RunEventKind::ExitRequested);
    gtk_main_quit();
  }
}

void GtkShellApp::quit() {
  emit(RunEventKind::ExitRequested);
  gtk_main_quit();
}

void GtkShellApp::run(std::function<void(App&, const RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  run_loop(
      [this] {
        create_configured_windows();
        if (hooks_.setup) hooks_.setup(*this);
        // The power source is on the system bus, which a desktop without a session bus may still have.
        power_ = std::make_unique<PowerSource>([this](bool on_battery) {
          if (hooks_.on_power_source) hooks_.on_power_source(*this, on_battery);
        });
        emit(RunEventKind::Ready);
      },
      [this] { emit(RunEventKind::Exit); });
}

}  // namespace qs::gtk

namespace qs {

std::unique_ptr<Application> build_application(ShellOptions options, Hooks hooks, std::string& error) {
  auto app = std::make_unique<gtk::GtkShellApp>(std::move(options), std::move(hooks));
  if (!app->init(error)) return nullptr;
  return app;
}

}  // namespace qs
