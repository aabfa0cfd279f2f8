#include "platform/gtk/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>


namespace qs::gtk {

namespace {

// The item id rides on the GTK menu item; freed with it.
constexpr const char* kItemKey = "quotasphere-tray-item";

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Without a StatusNotifierItem host the library falls back to a GtkStatusIcon: nothing on
// Wayland, where it only fails GTK's checks, and on X11 an old-style tray icon, which GTK
// aborts on where no image loads. This indicator makes no fallback and waits for a status
// area instead; until one comes a closed dashboard is minimised (see has_status_area).
struct StatusNotifierOnly {
  AppIndicator parent;
};
struct StatusNotifierOnlyClass {
  AppIndicatorClass parent;
};
G_DEFINE_TYPE(StatusNotifierOnly, status_notifier_only, APP_INDICATOR_TYPE)
void status_notifier_only_init(StatusNotifierOnly*) {}
void status_notifier_only_class_init(StatusNotifierOnlyClass* type) {
  type->parent.fallback = nullptr;
  type->parent.unfallback = nullptr;
}

}  // namespace

TrayIcon::TrayIcon(GDBusConnection* bus, const std::string& id, const TrayOptions& options,
                   std::function<void(const std::string&)> on_item)
    : options_(options),
      gauge_(id),
      on_item_(std::move(on_item)),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancellable_(g_cancellable_new()) {
  indicator_ = APP_INDICATOR(g_object_new(status_notifier_only_get_type(), "id", id.c_str(), "category", "ApplicationStatus", "icon-name",
                                          options.icon.c_str(), "icon-theme-path",
                                          options.icon_theme_path.empty() ? nullptr : options.icon_theme_path.c_str(),
                                          nullptr));
  app_indicator_set_attention_icon_full(indicator_, options.attention_icon.c_str(), options.title.c_str());
  app_indicator_set_title(indicator_, options.title.c_str());

  set_menu(options.menu);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  g_dbus_proxy_new(bus_, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                   cancellable_, on_watcher, this);
}

void TrayIcon::on_watcher(GObject*, GAsyncResult* result, gpointer self) {
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, nullptr);
  if (!proxy) return;  // cancelled: we are gone
  auto* tray = static_cast<TrayIcon*>(self);
  tray->watcher_ = proxy;
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_watcher_signal), tray);
  g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(on_watcher_owner), tray);
  tray->ask_watcher();
}

void TrayIcon::on_watcher_signal(GDBusProxy*, const char*, const char* signal, GVariant*, gpointer self) {
  if (g_str_has_prefix(signal, "StatusNotifierHost")) static_cast<TrayIcon*>(self)->ask_watcher();
}

void TrayIcon::on_watcher_owner(GObject*, GParamSpec*, gpointer self) { static_cast<TrayIcon*>(self)->ask_watcher(); }

void TrayIcon::ask_watcher() {
  char* owner = g_dbus_proxy_get_name_owner(watcher_);
  if (!owner) {
    set_shown(false);  // no watcher: no status area
    return;
  }
  g_dbus_connection_call(bus_, owner, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_host_property, this);
  g_free(owner);
}

void TrayIcon::on_host_property(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!gone) static_cast<TrayIcon*>(self)->set_shown(false);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<TrayIcon*>(self)->set_shown(g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                                          g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void TrayIcon::set_shown(bool shown) {
  if (shown == host_registered_) return;
  host_registered_ = shown;
  if (on_shown_) on_shown_(shown);
}

void TrayIcon::set_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(entry), kItemKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), kItemKey));
                       static_cast<TrayIcon*>(self)->on_item_(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  // The indicator keeps its own reference to the menu, and lets the one before go.
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
}

TrayIcon::~TrayIcon() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watcher_) {
    g_signal_handlers_disconnect_by_data(watcher_, this);
    g_object_unref(watcher_);
  }
  g_object_unref(indicator_);
  g_object_unref(bus_);
}

void TrayIcon::set_status(const TrayStatus& status) {
  // The protocol as this library speaks it has no tooltip: status areas show the title.
  app_indicator_set_title(indicator_, status.tooltip.c_str());
  if (status.ring != ring_) show_ring(status.ring);
  app_indicator_set_status(indicator_, status.alert ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

void TrayIcon::show_ring(const std::optional<TrayRing>& ring) {
  const std::optional<std::string> name = ring ? gauge_.draw(*ring) : std::nullopt;
  // The theme path first: a host looks the new name up as the icon changes.
  const std::string& path = name ? gauge_.folder() : options_.icon_theme_path;
  app_indicator_set_icon_theme_path(indicator_, path.empty() ? nullptr : path.c_str());
  // The attention variant is the gauge too: it is the picture a host shows when asked for attention.
  app_indicator_set_attention_icon_full(indicator_, name ? name->c_str() : options_.attention_icon.c_str(),
                                        options_.title.c_str());
  app_indicator_set_icon_full(indicator_, name ? name->c_str() : options_.icon.c_str(), options_.title.c_str());
  ring_ = name ? ring : std::nullopt;
}

}  // namespace qs::gtk
