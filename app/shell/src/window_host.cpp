/*
 * Keeps at most one window host process and passes it messages over a socket. A request goes
 * straight to a running host; with none, or with one that was asked to end, it waits in pending_
 * until launch hands it to the next. What the host reports comes back through received, and its
 * exit through ended, which decides whether another starts. The callbacks hold `this` and the App
 * by reference, so both must outlive them.
 */
#include "window_host.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <memory>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend_launcher.hpp"
#include "child_process.hpp"
#include "host_channel.hpp"

namespace qs {

namespace {

constexpr std::chrono::seconds kDefaultLetGo{120};

std::string text_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool shows_dashboard(const Json& message) { return text_of(message, "do") == "show_dashboard"; }

}  // namespace

std::chrono::seconds let_go_delay() {
  const char* value = std::getenv("QUOTASPHERE_LET_GO_SECONDS");
  if (!value || !*value) return kDefaultLetGo;
  char* end = nullptr;
  const long seconds = std::strtol(value, &end, 10);
  // Text after the number, as in `12x`, and values outside 0 to 86400 (one day) fall back to the
  // default; 0 itself is accepted.
  if (*end || seconds < 0 || seconds > 86400) return kDefaultLetGo;
  return std::chrono::seconds(seconds);
}

StartHost host_process_starter(App& app, std::vector<std::string> environment) {
  return [&app, environment = std::move(environment)](
             bool show_dashboard, std::function<void(const Json&)> on_message) -> std::optional<HostProcess> {
    const auto executable = executable_path();
    int ends[2];
    if (!executable || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      std::fprintf(stderr, "Cannot start the window host: %s\n", executable ? std::strerror(errno) : "no program path");
      return std::nullopt;
    }
    // The host gets ends[1] as its channel. The resident closes its own copy once the child has
    // started, or it would hold the far end open itself and not see the channel close when the
    // host goes.
    ChildSpec spec{.argv = {*executable, std::string(kWindowHostArgument)},
                   .environment = environment,
                   .in = kNullDevice,
                   .out = kInheritedStream,
                   .err = kInheritedStream,
                   .passed = ends[1],
                   .ends_with_parent = true};
    if (!show_dashboard) spec.argv.emplace_back(kHiddenArgument);
    const Result<int> started = start_child(spec);
    ::close(ends[1]);
    if (!started.ok) {
      ::close(ends[0]);
      std::fprintf(stderr, "Cannot start the window host: %s\n", started.error.c_str());
      return std::nullopt;
    }
    // Shared because a std::function must be copyable; the send function keeps the channel alive
    // for as long as the HostProcess exists.
    auto channel = std::make_shared<Channel>(app, ends[0], std::move(on_message), [] {});
    return HostProcess{started.value, [channel](const Json& message) { return channel->send(message); }};
  };
}

WindowHost::WindowHost(App& app, StartHost start, std::chrono::milliseconds let_go, bool keep)
    : app_(app), start_(std::move(start)), let_go_(let_go), keep_(keep) {}

void WindowHost::start() { launch(true); }

void WindowHost::show_dashboard() { request({{"do", "show_dashboard"}}); }

void WindowHost::choose_tray_item(const std::string& item) {
  if (item == "show_dashboard") return show_dashboard();
  if (item == "quit") return app_.quit();
  request({{"do", "tray_item"}, {"item", item}});
}

void WindowHost::set_status_area(bool shown) {
  // Remembered even with no host running, since launch tells each new host first of all.
  status_area_ = shown;
  if (process_ && !ending_) process_->send({{"status_area", shown}});
}

void WindowHost::quit() {
  if (quitting_) return;
  quitting_ = true;
  // Emptied so that ended finds nothing waiting that would call for another host.
  pending_.clear();
  // Should the host not hear it, it ends with the resident all the same (its parent-death signal).
  if (process_) process_->send({{"do", "end"}});
}

void WindowHost::request(Json message) {
  if (quitting_) return;
  if (process_ && !ending_) {
    process_->send(message);
    return;
  }
  // A host that is ending takes nothing more: the next one gets it once this one is gone.
  pending_.push_back(std::move(message));
  if (!process_) launch(false);
}

void WindowHost::launch(bool show_dashboard) {
  // A waiting request for the dashboard makes the host start with it on screen rather than hidden.
  for (const Json& message : pending_) show_dashboard = show_dashboard || shows_dashboard(message);
  auto started = start_(show_dashboard, [this](const Json& message) { received(message); });
  if (!started) {
    // Dropped, so that a later start does not carry out requests from long before.
    pending_.clear();
    return;
  }
  process_ = std::move(started);
  ending_ = false;
  shown_ = show_dashboard;  // until it says
  // Makes a let-go timer set for the previous host stale.
  ++generation_;
  started_at_ = std::chrono::steady_clock::now();
  // The status area goes before the waiting requests, so the host knows of the tray icon when it
  // carries them out.
  process_->send({{"status_area", status_area_}});
  for (const Json& message : pending_) process_->send(message);
  pending_.clear();
  const int pid = process_->pid;
  app_.watch_child(pid, [this, pid](int wait_status) { ended(pid, wait_status); });
}

void WindowHost::received(const Json& message) {
  if (const auto menu = message.find("tray_menu"); menu != message.end() && menu->is_array()) {
    std::vector<TrayMenuItem> items;
    for (const Json& item : *menu) {
      if (item.is_object()) items.push_back({text_of(item, "id"), text_of(item, "label")});
    }
    app_.set_tray_menu(items);
  }
  if (const auto notice = message.find("notify"); notice != message.end() && notice->is_object()) {
    app_.notify({text_of(*notice, "id"), text_of(*notice, "title"), text_of(*notice, "body"), flag_of(*notice, "sound")});
  }
  if (const auto shown = message.find("shown"); shown != message.end() && shown->is_boolean()) {
    shown_ = shown->get<bool>();
    // Each report outdates the timers before it: hidden sets a timer with 6, shown moves the count
    // to 7, and the timer finds 7 and does nothing. A second hidden report starts the delay
    // afresh.
    const unsigned generation = ++generation_;
    if (!shown_ && !keep_) {
      app_.after(let_go_, [this, generation] {
        if (generation != generation_ || !process_ || ending_ || shown_) return;
        // Set before the message goes out, so that a request from here on waits for the next host
        // instead of being lost with this one.
        ending_ = true;
        process_->send({{"do", "end"}});
      });
    }
  }
  if (flag_of(message, "quit")) app_.quit();
}

void WindowHost::ended(int pid, int wait_status) {
  // An exit that is not the current host's changes nothing.
  if (!process_ || process_->pid != pid) return;
  // Read before the reset below clears them.
  const bool asked = ending_ || quitting_;
  const bool was_shown = shown_;
  const auto run = std::chrono::steady_clock::now() - started_at_;
  process_.reset();
  ending_ = false;
  if (quitting_) return;
  // Something waits here only if the host had been asked to end, so this start is no retry after a
  // crash and needs no pause.
  if (!pending_.empty()) return launch(false);
  if (asked) return;
  // Windows that were on screen come back; a host that ended unseen is started when one is wanted.
  const auto pause = backoff_.next_pause(run);
  std::fprintf(stderr, "The window host (pid %d) %s %d%s\n", pid,
               WIFSIGNALED(wait_status) ? "was killed by signal" : "exited with status",
               WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status),
               was_shown ? "; showing the dashboard again" : "");
  std::fflush(stderr);
  if (was_shown) {
    app_.after(pause, [this] {
      // A request may have started a host during the pause, or the program may be quitting.
      if (!process_ && !quitting_) launch(true);
    });
  }
}

}  // namespace qs
