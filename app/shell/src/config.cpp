#include "config.hpp"

#include "assets.hpp"
#include "capability.hpp"
#include "serving.hpp"
#include "unicode_text.hpp"

namespace qs {

WindowOptions dashboard_window() {
  WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.title_visible = false;
  w.width = 860;
  w.height = 470;
  w.min_width = 800;
  w.min_height = 400;
  w.center = true;
  w.decorations = true;
  w.overlay_titlebar = true;
  w.transparent = true;
  w.shadow = true;
  w.focus = true;
  w.visible = true;
  return w;
}

std::size_t web_memory_limit_mb() {
  const auto text = environment_text("GAUGEWELL_WEB_MEMORY_LIMIT_MB");
  if (!text || text->empty() || text->size() > 5 || text->find_first_not_of("0123456789") != std::string::npos)
    return kWebMemoryLimitMb;
  const std::size_t limit = std::stoul(*text);
  return limit >= 1 && limit <= 65536 ? limit : kWebMemoryLimitMb;
}

AppContext application_context() {
  const AssetTable& assets = embedded_assets();
  return AppContext{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(kIdentifier),
      .main_window = dashboard_window(),
      .window_icon_rgba = kWindowIconRgba,
      .assets = &assets,
      .capability = &default_capability(),
      .content_security_policy = document_policy(kContentSecurityPolicy, assets),
  };
}

}  // namespace qs
