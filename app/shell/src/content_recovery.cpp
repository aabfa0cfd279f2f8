#include "content_recovery.hpp"

#include <cstdio>
#include <map>
#include <string>

#include "restart_backoff.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

// Per window label: the pauses so far and when its content was last loaded.
struct ContentRestarts {
  struct Entry {
    RestartBackoff backoff;
    Clock::time_point loaded_at = Clock::now();
  };
  std::map<std::string, Entry, std::less<>> windows;
};

ContentRestarts& restarts(App& app) {
  if (auto* known = app.state().get<ContentRestarts>()) return *known;
  app.state().manage(std::make_unique<ContentRestarts>());
  return *app.state().get<ContentRestarts>();
}

const char* why(ContentEnd end) {
  switch (end) {
    case ContentEnd::MemoryLimit:
      return "outgrew its memory limit";
    case ContentEnd::Unresponsive:
      return "stopped answering";
    case ContentEnd::Crashed:
      break;
  }
  return "crashed";
}

}  // namespace

void recover_content(App& app, Window& window, const window_event::ContentEnded& ended) {
  auto& entry = restarts(app).windows[window.label()];
  const auto pause = entry.backoff.next_pause(Clock::now() - entry.loaded_at);
  std::fprintf(stderr, "Window %s: its web content %s; reloading in %lld s\n", window.label().c_str(),
               why(ended.why), static_cast<long long>(pause.count()));
  std::fflush(stderr);
  // Looked up again when the pause is over: the window may have closed meanwhile.
  app.after(pause, [&app, label = window.label()] {
    Window* again = app.window(label);
    if (!again) return;
    restarts(app).windows[label].loaded_at = Clock::now();
    again->reload();
  });
}

}  // namespace qs
