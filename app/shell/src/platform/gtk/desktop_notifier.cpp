/*
 * Sends notifications as asynchronous D-Bus calls and keeps at most one call in flight per id. A
 * call's reply runs on_notified, then answered, which records the service's id and sends the
 * notification that waited meanwhile, if there is one. The recorded id lets a later notification
 * replace the shown one, and lets on_signal tell our notifications from those of other programs.
 * The maps have no lock: calls, replies and signals are expected on one thread's main loop.
 */
#include "platform/gtk/desktop_notifier.hpp"

#include <algorithm>
#include <memory>

namespace qs::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// One Notify call on its way: whose reply tells the service's id of our notification.
struct PendingNotify {
  // Not owned, and possibly dangling once the call was cancelled, so on_notified looks at the
  // error before it uses this.
  DesktopNotifier* notifier;
  std::string id;
};

}  // namespace

DesktopNotifier::DesktopNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry,
                                 std::string icon, std::string action_label, std::function<void()> on_click)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      icon_(std::move(icon)),
      action_label_(std::move(action_label)),
      on_click_(std::move(on_click)),
      cancellable_(g_cancellable_new()) {
  // The null signal name subscribes to every signal of the interface; on_signal picks out the two
  // it handles.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kService, nullptr, kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
  // Pending calls still complete after this, with a cancelled error, and their callbacks free
  // their PendingNotify without touching the notifier.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void DesktopNotifier::notify(const Notification& notification) {
  if (const auto waiting = on_the_way_.find(notification.id); waiting != on_the_way_.end()) {
    // If A is in flight and B then C arrive, C overwrites B, and only C is sent after A's answer.
    waiting->second = notification;
    return;
  }
  // The empty value marks the id as in flight with nothing waiting.
  on_the_way_.emplace(notification.id, std::nullopt);
  const auto shown = shown_.find(notification.id);
  // Zero asks the service for a new notification; another value names the one to replace.
  const std::uint32_t replaces = shown == shown_.end() ? 0 : shown->second;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself.
  g_variant_builder_add(&actions, "s", "default");
  // Actions are a flat list of key and label pairs, so this label belongs to the `default` key
  // before it.
  g_variant_builder_add(&actions, "s", action_label_.c_str());

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // The desktop's own event sound, or none of the sound a server may play by default.
  if (notification.sound) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  } else {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }

  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, icon_.c_str(), notification.title.c_str(),
                    notification.body.c_str(), &actions, &hints, -1);
  // The call takes over the floating `parameters`. Asking for `(u)` turns a reply of another type
  // into an error, so on_notified can unpack without a check.
  g_dbus_connection_call(bus_, kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_notified,
                         new PendingNotify{this, notification.id});
}

void DesktopNotifier::on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // We are gone (the notifier with us), or no notification service: nothing was shown.
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // A failed call must be reported too, or the id would stay in flight and later notifications
    // for it would wait forever.
    if (!gone) pending->notifier->answered(pending->id, std::nullopt);
    return;
  }
  std::uint32_t service_id = 0;
  g_variant_get(reply, "(u)", &service_id);
  g_variant_unref(reply);
  pending->notifier->answered(pending->id, service_id);
}

void DesktopNotifier::answered(const std::string& id, std::optional<std::uint32_t> service_id) {
  // Recorded before the waiting notification is sent, so that notify finds the id and replaces
  // this one.
  if (service_id) shown_[id] = *service_id;
  const auto on_the_way = on_the_way_.find(id);
  if (on_the_way == on_the_way_.end()) return;
  std::optional<Notification> waiting = std::move(on_the_way->second);
  // Erased before notify runs, which would otherwise find the entry and park the notification
  // again.
  on_the_way_.erase(on_the_way);
  if (waiting) notify(*waiting);
}

void DesktopNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<DesktopNotifier*>(self);
  auto& shown = notifier->shown_;
  std::uint32_t service_id = 0;
  const char* action = nullptr;
  const bool invoked = g_strcmp0(signal, "ActionInvoked") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"));
  const bool closed = g_strcmp0(signal, "NotificationClosed") == 0 &&
                      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"));
  // `&s` borrows the string from `parameters`, so `action` is valid only during this handler.
  if (invoked) g_variant_get(parameters, "(u&s)", &service_id, &action);
  else if (closed) g_variant_get(parameters, "(uu)", &service_id, nullptr);
  else return;

  const auto ours = std::find_if(shown.begin(), shown.end(), [&](const auto& entry) { return entry.second == service_id; });
  if (ours == shown.end()) return;  // another program's notification
  // Forgetting the pair makes the next notification with this id a new one. A click alone keeps
  // the pair until the service reports the closing.
  if (closed) shown.erase(ours);
  else if (g_strcmp0(action, "default") == 0) notifier->on_click_();
}

}  // namespace qs::gtk
