// The status-area icon of the GTK backend: a StatusNotifierItem through
// libayatana-appindicator, with the program's menu.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace qs::gtk {

class TrayIcon {
 public:
  // `on_item` gets the id of a chosen menu item. Where no status area exists, the
  // indicator waits unseen for one to appear.
  TrayIcon(const std::string& id, const TrayOptions& options, std::function<void(const std::string&)> on_item);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void set_status(const TrayStatus& status);
  // Replaces the menu's items.
  void set_menu(const std::vector<TrayMenuItem>& items);

 private:
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace qs::gtk
