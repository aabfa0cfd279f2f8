// The desktop services on Linux: installed applications through GIO's desktop
// application information, the secret store through the Secret Service (libsecret).
#include "platform/desktop_services.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

namespace qs {

namespace {

constexpr const char* kSecretService = "Quotasphere";

// One item per key: service "Quotasphere", account = key. Lookups also match the
// schema's name, so an item that another program stored with the same service and
// account is never read.
const SecretSchema* secret_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quotasphere.desktop.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The store is unreachable when the session bus is missing or broken (a local GIO
// error) or when nothing answers for the Secret Service on it. Anything the
// service itself answered, a locked collection or a failed unlock prompt included,
// is a refused write.
bool store_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return !g_dbus_error_is_remote_error(error) && error->code != G_IO_ERROR_CANCELLED;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// The error's own text, without the D-Bus error name that GDBus puts in front.
std::string system_description(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

class GioDesktopServices final : public DesktopServices {
 public:
  std::optional<std::string> launch_application(const std::string& name) override {
    // The same search a desktop launcher does: the installed desktop entries by their name.
    g_autoptr(GAppInfo) application = nullptr;
    g_autolist(GAppInfo) installed = g_app_info_get_all();
    for (GList* item = installed; item != nullptr && application == nullptr; item = item->next) {
      if (g_strcmp0(g_app_info_get_name(G_APP_INFO(item->data)), name.c_str()) == 0) {
        application = G_APP_INFO(g_object_ref(item->data));
      }
    }
    if (application == nullptr) return "no installed application has this name";

    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch(application, nullptr, nullptr, &error)) return system_description(error);
    return std::nullopt;
  }

  void secret_lookup(const std::string& key, std::function<void(std::optional<std::string>)> done) override {
    using Done = std::function<void(std::optional<std::string>)>;
    secret_password_lookup(
        secret_schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          g_autoptr(GError) error = nullptr;
          SecretValue* value = secret_password_lookup_binary_finish(result, &error);
          if (value == nullptr) return (*done)(std::nullopt);
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          std::string text(bytes, length);
          secret_value_unref(value);
          (*done)(std::move(text));
        },
        new Done(std::move(done)), "service", kSecretService, "account", key.c_str(), nullptr);
  }

  void secret_store(const std::string& key, const std::string& value,
                    std::function<void(SecretWriteResult)> done) override {
    using Done = std::function<void(SecretWriteResult)>;
    const std::string label = "Quotasphere: " + key;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    // Stored with replace: an item with the same attributes gets the new value.
    secret_password_store_binary(
        secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          g_autoptr(GError) error = nullptr;
          if (secret_password_store_finish(result, &error)) return (*done)({SecretWrite::Stored, {}});
          // A dismissed unlock prompt leaves the collection locked: the store refused.
          if (error != nullptr && store_unreachable(error)) {
            return (*done)({SecretWrite::Unreachable, system_description(error)});
          }
          (*done)({SecretWrite::Refused, {}});
        },
        new Done(std::move(done)), "service", kSecretService, "account", key.c_str(), nullptr);
    secret_value_unref(secret);
  }
};

}  // namespace

DesktopServices& system_desktop_services() {
  static GioDesktopServices services;
  return services;
}

}  // namespace qs
