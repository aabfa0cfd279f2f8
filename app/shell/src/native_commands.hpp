// The application's own IPC commands: open a provider's desktop application and
// a small string store in the user's keychain.
#pragma once

#include <optional>
#include <string_view>

#include "command.hpp"
#include "platform/desktop_services.hpp"

namespace qs {

// The desktop application a provider key opens; nothing for a key outside the table.
std::optional<std::string_view> provider_application(std::string_view provider);

// `open_provider_app`, `secure_get` and `secure_set` on the given services.
CommandTable native_commands(DesktopServices& services);

}  // namespace qs
