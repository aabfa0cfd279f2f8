// Whether the machine runs on battery: UPower's OnBattery on the system bus, watched
// for changes. No system bus or no UPower counts as mains power.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace qs::gtk {

class PowerSource {
 public:
  // `on_change` runs on the UI thread whenever the answer changes.
  explicit PowerSource(std::function<void(bool on_battery)> on_change);
  ~PowerSource();
  PowerSource(const PowerSource&) = delete;
  PowerSource& operator=(const PowerSource&) = delete;

  bool on_battery() const { return on_battery_; }

 private:
  static void on_proxy(GObject*, GAsyncResult* result, gpointer self);
  static void on_properties(GDBusProxy*, GVariant*, char**, gpointer self);
  void read();

  std::function<void(bool)> on_change_;
  bool on_battery_ = false;
  GDBusProxy* proxy_ = nullptr;
  // Cancelled when we go, so a late proxy never reaches a source that is gone.
  GCancellable* cancellable_;
};

}  // namespace qs::gtk
