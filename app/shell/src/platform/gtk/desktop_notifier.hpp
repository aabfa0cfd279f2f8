// Desktop notifications of the GTK backend, straight over the desktop's
// org.freedesktop.Notifications service. GNotification cannot carry the sound hint
// there, so the notifications are sent as the protocol has them.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace qs::gtk {

class DesktopNotifier {
 public:
  // `icon` is a themed icon name or a file path; `action_label` names the one button;
  // `on_click` runs when a person clicks one of our notifications or its button.
  DesktopNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry, std::string icon,
                  std::string action_label,
                  std::function<void()> on_click);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows `notification`, in place of a shown one with the same id. While the service has
  // not yet answered for that id, the notification waits (the latest one only), so it
  // replaces the one on its way rather than showing beside it.
  void notify(const Notification& notification);

 private:
  void answered(const std::string& id, std::optional<std::uint32_t> service_id);

  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* signal, GVariant* parameters, gpointer self);
  static void on_notified(GObject* bus, GAsyncResult* result, gpointer pending);

  GDBusConnection* bus_;
  std::string app_name_, desktop_entry_, icon_, action_label_;
  std::function<void()> on_click_;
  guint subscription_ = 0;
  // Our ids and the service's, of the notifications still shown.
  std::map<std::string, std::uint32_t> shown_;
  // Ids whose Notify call has no answer yet, with the notification that waits for it, if any.
  std::map<std::string, std::optional<Notification>> on_the_way_;
  // Cancelled when we go, so no late reply reaches a notifier that is gone.
  GCancellable* cancellable_;
};

}  // namespace qs::gtk
