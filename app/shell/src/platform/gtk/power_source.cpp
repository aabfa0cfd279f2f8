#include "platform/gtk/power_source.hpp"

namespace qs::gtk {

PowerSource::PowerSource(std::function<void(bool on_battery)> on_change)
    : on_change_(std::move(on_change)), cancellable_(g_cancellable_new()) {
  // Asynchronous: a slow or missing system bus never holds up the start. UPower is not
  // started for us; when it appears later, the proxy loads its properties and says so.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.freedesktop.UPower",
                           "/org/freedesktop/UPower", "org.freedesktop.UPower", cancellable_, on_proxy, this);
}

PowerSource::~PowerSource() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
}

void PowerSource::on_proxy(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // Cancelled (the source is gone, `self` with it) or no system bus: mains power.
    g_error_free(error);
    return;
  }
  auto* source = static_cast<PowerSource*>(self);
  source->proxy_ = proxy;
  g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(on_properties), source);
  source->read();
}

void PowerSource::on_properties(GDBusProxy*, GVariant*, char**, gpointer self) {
  static_cast<PowerSource*>(self)->read();
}

void PowerSource::read() {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy_, "OnBattery");
  bool on_battery = false;
  if (value) {
    on_battery = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
  }
  if (on_battery == on_battery_) return;
  on_battery_ = on_battery;
  on_change_(on_battery);
}

}  // namespace qs::gtk
