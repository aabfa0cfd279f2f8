// What the native commands need from the desktop beside the windows: starting
// an installed application and a per-user secret store. Implemented in
// platform/gtk/ over GIO and the Secret Service.
#pragma once

#include <optional>
#include <string>

namespace qs {

enum class SecretWrite { Stored, Refused, Unreachable };

struct SecretWriteResult {
  SecretWrite outcome;
  std::string error;  // the system's description when the store could not be reached
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Starts the installed application called `name` without waiting for it; the
  // system's description of the problem when it cannot be started.
  virtual std::optional<std::string> launch_application(const std::string& name) = 0;
  // The stored bytes for `key`; nothing when there is no item or the store cannot be reached.
  virtual std::optional<std::string> secret_lookup(const std::string& key) = 0;
  // Creates the item for `key` or replaces its value.
  virtual SecretWriteResult secret_store(const std::string& key, const std::string& value) = 0;
};

// The services of the desktop the program runs on.
DesktopServices& system_desktop_services();

}  // namespace qs
