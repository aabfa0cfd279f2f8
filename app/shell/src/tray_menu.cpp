#include "tray_menu.hpp"

#include "config.hpp"
#include "dashboard.hpp"
#include "providers.hpp"

namespace qs {

namespace {

constexpr std::string_view kPopOut = "pop_out:";

}  // namespace

TrayOptions tray_options() {
  TrayOptions tray;
#ifdef QS_PROJECT_DIR
  // A build tree has no installed icon theme entry.
  tray.icon = QS_PROJECT_DIR "/icons/icon.svg";
  tray.attention_icon = QS_PROJECT_DIR "/icons/icon-attention.svg";
#else
  tray.icon = std::string(kIdentifier);
  tray.attention_icon = std::string(kIdentifier) + "-attention";
#endif
  tray.title = std::string(kProductName);
  tray.menu = {{"show_dashboard", "Show dashboard"}};
  for (const ProviderRow& provider : provider_rows()) {
    tray.menu.push_back({std::string(kPopOut) + std::string(provider.id), "Pop out " + std::string(provider.name)});
  }
  tray.menu.push_back({"quit", "Quit " + std::string(kProductName)});
  return tray;
}

std::string tray_pop_out_script(std::string_view provider) {
  const Json detail = {{"action", "pop_out"}, {"provider", provider}};
  return "window.dispatchEvent(new CustomEvent('quotasphere:tray', { detail: " + detail.dump() + " }));";
}

void choose_tray_item(App& app, std::string_view item) {
  if (item == "show_dashboard") return show_dashboard(app);
  if (item == "quit") return app.quit();
  if (!item.starts_with(kPopOut)) return;
  const std::string_view provider = item.substr(kPopOut.size());
  if (!find_provider(provider)) return;
  // The dashboard owns the widgets; it may be hidden, its document still runs.
  if (Window* main = app.window(kDashboardLabel)) main->run_script(tray_pop_out_script(provider));
}

}  // namespace qs
