// The compiled-in configuration: identity, the dashboard window, the content
// policy and the window permissions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contract.hpp"
#include "platform/shell.hpp"

namespace qs {

class AssetTable;
class Capability;

// A notification's button, which brings the dashboard forward.
inline constexpr std::string_view kNotificationAction = "Show dashboard";

// The dashboard's header leaves its first 80 px free for the window buttons.
inline constexpr ButtonsMargin kWindowButtonsMargin{.left = 14, .top = 13};

// The policy of every served document, before the script hashes are added: the stream and the
// clip come from the usage server.
const std::string& content_security_policy();

WindowOptions dashboard_window();

// Whether WebDriver may drive the application: GAUGEWELL_AUTOMATION=1, for tests only.
bool automation_allowed();

// The one rule of the application: the dashboard and `widget-*`, own documents only.
const Capability& default_capability();

// The commands that change how the program meets the desktop (notifications, the tray
// icon, autostart, the taskbar): the dashboard's own documents only.
const Capability& desktop_capability();

// The web process's memory limit in MB, as WebKit measures it: GAUGEWELL_WEB_MEMORY_LIMIT_MB
// when it holds a whole number from 1 to 65536, else kWebMemoryLimitMb. The dashboard at
// rest measures between 50 and 80 MB, so WebKit starts freeing caches at three times that.
inline constexpr std::size_t kWebMemoryLimitMb = 300;
std::size_t web_memory_limit_mb();

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowOptions main_window;
  std::span<const std::uint8_t> window_icon_rgba;  // 32x32 RGBA
  const AssetTable* assets;
  const Capability* capability;
  std::string content_security_policy;  // the full policy of documents, script hashes included
};

AppContext application_context();

}  // namespace qs
