#include "lifecycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "attention.hpp"
#include "command_registry.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "folders.hpp"
#include "host_channel.hpp"
#include "ipc_bridge.hpp"
#include "life_policy.hpp"
#include "navigation_policy.hpp"
#include "platform/desktop_services.hpp"
#include "platform/shell.hpp"
#include "program_preferences.hpp"
#include "serving.hpp"
#include "tray_menu.hpp"
#include "window_host.hpp"

namespace qs {

namespace {

// The App the host's hooks see: the backend's windows, with the tray's menu, the notifications
// and the program's quit handed to the resident, which holds them.
class ResidentLink final : public App {
 public:
  // The backend's App, as each hook is handed it.
  ResidentLink& on(App& app) {
    app_ = &app;
    return *this;
  }
  void connect(std::unique_ptr<Channel> channel) { channel_ = std::move(channel); }
  void send(const Json& message) {
    if (channel_) channel_->send(message);
  }

  Window* window(std::string_view label) override { return app_->window(label); }
  std::vector<Window*> windows() override { return app_->windows(); }
  std::optional<std::string> create_window(const WindowOptions& options) override {
    return app_->create_window(options);
  }
  ManagedState& state() override { return app_->state(); }
  ScreenSize screen_size() override { return app_->screen_size(); }
  void watch_child(int pid, std::function<void(int)> on_exit) override { app_->watch_child(pid, std::move(on_exit)); }
  void after(std::chrono::milliseconds delay, std::function<void()> action) override {
    app_->after(delay, std::move(action));
  }
  bool on_battery() const override { return app_->on_battery(); }

  void quit() override { send({{"quit", true}}); }
  void notify(const Notification& notification) override {
    send({{"notify",
           {{"id", notification.id}, {"title", notification.title}, {"body", notification.body},
            {"sound", notification.sound}}}});
  }
  // The resident draws the tray's status from the stream it reads itself.
  void set_tray_status(const TrayStatus&) override {}
  void set_tray_menu(const std::vector<TrayMenuItem>& menu) override {
    Json items = Json::array();
    for (const auto& item : menu) items.push_back({{"id", item.id}, {"label", item.label}});
    send({{"tray_menu", items}});
  }
  bool has_status_area() const override { return status_area; }

  bool status_area = false;  // as the resident last said

 private:
  App* app_ = nullptr;
  std::unique_ptr<Channel> channel_;
};

// The host's program: its link to the resident and what it last told it.
struct Host {
  ResidentLink link;
  ContentRestarts restarts;
  std::optional<bool> shown;  // a window on screen (a minimised one counts: it is in the taskbar)
  // Tray items wait for the dashboard's page to listen: a host started hidden for a pop-out
  // has not loaded it yet. Its first effect sets the login entry, after its listeners are up.
  bool page_listens = false;
  std::vector<std::string> waiting_items;
  bool ending = false;  // told to end by the resident, or it is gone

  void tell_shown(App& app, const Window* destroyed = nullptr) {
    bool any = false;
    for (Window* window : app.windows()) any = any || (window != destroyed && window->is_visible());
    if (shown == any) return;
    shown = any;
    link.send({{"shown", any}});
  }

  void received(App& app, const Json& message) {
    if (const auto area = message.find("status_area"); area != message.end() && area->is_boolean()) {
      link.status_area = area->get<bool>();
    }
    const auto what = message.find("do");
    if (what == message.end() || !what->is_string()) return;
    if (*what == "show_dashboard") show_dashboard(link.on(app));
    if (*what == "tray_item" && message.contains("item") && message["item"].is_string()) {
      if (page_listens) choose_tray_item(link.on(app), message["item"].get<std::string>());
      else waiting_items.push_back(message["item"].get<std::string>());
    }
    if (*what == "end") end(app);
  }

  void end(App& app) {
    if (ending) return;
    ending = true;
    app.quit();
  }
};

std::string take_stream_key() {
  const std::string name(kStreamKeyVariable);
  const char* value = std::getenv(name.c_str());
  std::string key = value ? value : "";
  // The web processes have no use for it.
  ::unsetenv(name.c_str());
  return key;
}

}  // namespace

void run(bool hidden) {
  static Host host;
  const AppContext context = application_context();

  Hooks hooks;
  const std::string stream_key = take_stream_key();
  const Folders folders = resolve_folders(read_folder_environment());
  const std::string preferences_path = preferences_file_path(folders.config + "/accounts.toml");
  hooks.setup = [preferences_path](App& app) {
    host.link.connect(std::make_unique<Channel>(
        app, kHostChannelFd, [&app](const Json& message) { host.received(app, message); },
        [&app] { host.end(app); }));  // the resident is gone
    apply_taskbar_preference(host.link.on(app), preferences_path);
    host.tell_shown(app);
  };
  CommandTable commands = command_registry(system_desktop_services(), system_autostart(),
                                           folders.config + "/accounts.toml", preferences_path, stream_key,
                                           *context.capability);
  hooks.answer_ipc = [commands = std::move(commands), capability = context.capability](
                         App& app, Window& caller, std::string_view origin, const Json& message,
                         std::function<void(Json)> reply) {
    const IpcCaller who{caller.label(), std::string(origin)};
    dispatch_ipc(host.link.on(app), commands, *capability, who, message,
                 [reply = std::move(reply)](const Reply& answer) { reply(reply_message(answer)); });
    if (!host.page_listens && caller.label() == kDashboardLabel && message.is_object() &&
        message.value("cmd", Json()) == "set_autostart") {
      host.page_listens = true;
      for (const auto& item : std::exchange(host.waiting_items, {})) choose_tray_item(host.link.on(app), item);
    }
  };
  hooks.serve_scheme = [assets = context.assets, policy = context.content_security_policy](std::string_view path) {
    return serve_path(*assets, path, policy);
  };
  hooks.on_window_event = [](App& app, Window& window, WindowEvent& event) {
    window_event_policy(host.link.on(app), host.restarts, window, event);
    host.tell_shown(app, std::holds_alternative<window_event::Destroyed>(event) ? &window : nullptr);
  };
  hooks.on_power_source = tell_power_source;
  hooks.navigation = [](std::string_view uri, bool automation) { return navigation_for(uri, kOrigin, automation); };

  WindowOptions main_window = context.main_window;
  main_window.visible = main_window.visible && !hidden;
  ShellOptions options{
      .identifier = context.identifier,
      .product_name = context.product_name,
      .version = context.version,
      .automation = automation_allowed(),
      .ipc_handler = std::string(kIpcHandler),
      .notification_action = std::string(kNotificationAction),
      .window_buttons_margin = kWindowButtonsMargin,
      .window_icon_rgba = context.window_icon_rgba,
      .scheme = std::string(kScheme),
      .origin = std::string(kOrigin),
      .main_window = main_window,
      .web_memory_limit_mb = web_memory_limit_mb(),
      .tray = {},  // the resident's
  };

  std::string error;
  auto app = build_application(std::move(options), std::move(hooks), error);
  if (!app) {
    while (!error.empty() && (error.back() == ' ' || error.back() == ':')) error.pop_back();  // GTK's "...display: "
    std::fprintf(stderr, "quotasphere: the window host cannot open its windows (%s)\n", error.c_str());
    std::exit(1);
  }
  // The last window destroyed ends the whole program, as its own quit does; an end the
  // resident asked for is the host's alone.
  app->run([](App& app, const RunEvent& event) {
    if (event.kind == RunEventKind::ExitRequested && !host.ending) host.link.on(app).quit();
  });
}

}  // namespace qs
