// What the native commands need from the desktop beside the windows: starting
// an installed application and a per-user secret store. Implemented in
// platform/gtk/ over GIO and the Secret Service.
#pragma once

#include <functional>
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
  // The store may ask the person to unlock it, so both calls answer later, through
  // `done` on the UI thread, and the loop goes on meanwhile.
  // The stored bytes for `key`; nothing when there is no item, the store cannot be
  // reached or the person dismissed its prompt.
  virtual void secret_lookup(const std::string& key, std::function<void(std::optional<std::string>)> done) = 0;
  // Creates the item for `key` or replaces its value.
  virtual void secret_store(const std::string& key, const std::string& value,
                            std::function<void(SecretWriteResult)> done) = 0;
};

// The services of the desktop the program runs on.
DesktopServices& system_desktop_services();

}  // namespace qs
