// The status-area icon of the GTK backend: a StatusNotifierItem through
// libayatana-appindicator, with the program's menu, and whether a status area shows it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/tray_gauge_icon.hpp"
#include "platform/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace qs::gtk {

class TrayIcon {
 public:
  // `on_item` gets the id of a chosen menu item. Where no status area exists, the
  // indicator waits unseen for one to appear.
  TrayIcon(GDBusConnection* bus, const std::string& id, const TrayOptions& options,
           std::function<void(const std::string&)> on_item);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void set_status(const TrayStatus& status);
  // Replaces the menu's items.
  void set_menu(const std::vector<TrayMenuItem>& items);
  // A status area (a StatusNotifierHost) has registered with the session's watcher.
  bool shown() const { return host_registered_; }
  // Called whenever that changes.
  void on_shown_change(std::function<void(bool shown)> changed) { on_shown_ = std::move(changed); }

 private:
  static void on_watcher(GObject*, GAsyncResult* result, gpointer self);
  static void on_watcher_signal(GDBusProxy*, const char*, const char* signal, GVariant*, gpointer self);
  static void on_watcher_owner(GObject*, GParamSpec*, gpointer self);
  static void on_host_property(GObject* bus, GAsyncResult* result, gpointer self);
  // Asks the watcher again whether a host is registered.
  void ask_watcher();
  // The gauge's picture for `ring`, or the program's own icon for none.
  void show_ring(const std::optional<TrayRing>& ring);
  void set_shown(bool shown);

  AppIndicator* indicator_ = nullptr;
  TrayOptions options_;
  GaugeIcons gauge_;
  std::optional<TrayRing> ring_;  // the ring drawn
  std::function<void(const std::string&)> on_item_;
  GDBusConnection* bus_;
  GCancellable* cancellable_;
  GDBusProxy* watcher_ = nullptr;
  bool host_registered_ = false;
  std::function<void(bool)> on_shown_;
};

}  // namespace qs::gtk
