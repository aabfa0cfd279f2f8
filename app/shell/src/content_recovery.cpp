/*
 * Turns the end of a window's web content into a delayed reload, with the backoff kept per window
 * label in `restarts`, which has to outlive the timer.
 */
#include "content_recovery.hpp"

#include <cstdio>

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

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

void recover_content(App& app, ContentRestarts& restarts, Window& window, const window_event::ContentEnded& ended) {
  // The first failure of a label creates its entry here, with loaded_at set to this moment, so
  // that first lifetime measures as about zero.
  auto& entry = restarts.windows[window.label()];
  const auto pause = entry.backoff.next_pause(Clock::now() - entry.loaded_at);
  std::fprintf(stderr, "Window %s: its web content %s; reloading in %lld s\n", window.label().c_str(),
               why(ended.why), static_cast<long long>(pause.count()));
  std::fflush(stderr);
  // Looked up again when the pause is over: the window may have closed meanwhile.
  app.after(pause, [&app, &restarts, label = window.label()] {
    Window* again = app.window(label);
    if (!again) return;
    // Set before the reload, so the next pause is measured from this load.
    restarts.windows[label].loaded_at = Clock::now();
    again->reload();
  });
}

}  // namespace qs
