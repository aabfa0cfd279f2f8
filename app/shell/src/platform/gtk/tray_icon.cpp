#include "platform/gtk/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qs::gtk {

namespace {

// The item id rides on the GTK menu item; freed with it.
constexpr const char* kItemKey = "quotasphere-tray-item";

}  // namespace

TrayIcon::TrayIcon(const std::string& id, const TrayOptions& options, std::function<void(const std::string&)> on_item)
    : on_item_(std::move(on_item)) {
  indicator_ = app_indicator_new(id.c_str(), options.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_attention_icon_full(indicator_, options.attention_icon.c_str(), options.title.c_str());
  app_indicator_set_title(indicator_, options.title.c_str());

  set_menu(options.menu);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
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

TrayIcon::~TrayIcon() { g_object_unref(indicator_); }

void TrayIcon::set_status(const TrayStatus& status) {
  // The protocol as this library speaks it has no tooltip: status areas show the title.
  app_indicator_set_title(indicator_, status.tooltip.c_str());
  app_indicator_set_status(indicator_, status.alert ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace qs::gtk
