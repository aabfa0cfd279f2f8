// The window host as the resident program holds it: the process that has WebKit, every window
// and the bridge, started when a window is wanted and let go once nothing has been on screen
// for the let-go delay, so the program holds no web view while it only sits in the tray.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "platform/shell.hpp"
#include "restart_backoff.hpp"

namespace qs {

// A running host: its process and the way to its channel.
struct HostProcess {
  int pid = 0;
  std::function<bool(const Json&)> send;
};

// Starts a host with the dashboard on screen or hidden; each message it sends goes to
// `on_message` on the UI thread. Nothing when it could not start (said on standard error).
using StartHost =
    std::function<std::optional<HostProcess>(bool show_dashboard, std::function<void(const Json&)> on_message)>;

// The host's end of the channel, in the host process; the host is this executable with
// kWindowHostArgument (and kHiddenArgument when the dashboard starts hidden).
inline constexpr int kHostChannelFd = kPassedDescriptor;
inline constexpr std::string_view kWindowHostArgument = "--window-host";
inline constexpr std::string_view kHiddenArgument = "--hidden";

// Starts this executable as the host, in `environment` (NAME=value entries), its channel on
// kHostChannelFd. The kernel ends the host when the resident ends, however it ends.
StartHost host_process_starter(App& app, std::vector<std::string> environment);

// QUOTASPHERE_LET_GO_SECONDS, a whole number of seconds; 120 when unset or not one.
std::chrono::seconds let_go_delay();

class WindowHost {
 public:
  // `keep`: never let the host go (a WebDriver session drives its windows and would be lost).
  WindowHost(App& app, StartHost start, std::chrono::milliseconds let_go, bool keep);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // The program's start: a host with the dashboard on screen.
  void start();
  void show_dashboard();
  // A tray menu item: the dashboard and quit are the resident's, the rest the host's.
  void choose_tray_item(const std::string& item);
  // A status area shows the tray icon, or stopped: a closed dashboard hides or minimises by it.
  void set_status_area(bool shown);
  // The program ends: the host is asked to end, and none starts again.
  void quit();

  bool running() const { return process_.has_value(); }

 private:
  void request(Json message);
  void launch(bool show_dashboard);
  void received(const Json& message);
  void ended(int pid, int wait_status);

  App& app_;
  StartHost start_;
  std::chrono::milliseconds let_go_;
  bool keep_;
  std::optional<HostProcess> process_;
  bool ending_ = false;    // asked to end: what comes meanwhile waits for the next host
  bool quitting_ = false;
  bool shown_ = true;      // a window of the host is on screen, as it last said
  unsigned generation_ = 0;  // tells a let-go timer whether anything happened since it was set
  bool status_area_ = false;
  std::vector<Json> pending_;  // for the next host
  RestartBackoff backoff_;
  std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
};

}  // namespace qs
