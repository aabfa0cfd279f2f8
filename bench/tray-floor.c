// The least a tray icon costs on this machine: a GTK program with one StatusNotifierItem
// (Ayatana AppIndicator, as the application's tray) and its menu, and nothing else.
// bench/idle-cost.mjs builds it and measures it beside the application with nothing shown.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  AppIndicator* indicator =
      app_indicator_new("tray-floor", "dialog-information", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // A status area shows an item only with a menu.
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), NULL);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  g_object_unref(indicator);
  return 0;
}
