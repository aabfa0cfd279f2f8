// Keeps the usage server running: a server that ends is started again after a
// growing pause, until the application begins to exit.
#pragma once

#include <chrono>

#include "platform/shell.hpp"

namespace qs {

struct BackendProcess;

// The pause before the next start of a server that ended: 1 s, then twice the
// previous pause after each run shorter than kHealthyRun, at most kLongestPause, so a
// server that keeps failing is still tried once a minute. A run that lasted starts over at 1 s.
class RestartBackoff {
 public:
  static constexpr std::chrono::seconds kFirstPause{1}, kLongestPause{60}, kHealthyRun{60};

  std::chrono::seconds next_pause(std::chrono::steady_clock::duration last_run);

 private:
  std::chrono::seconds pause_{0};
};

// Watches the running child of `backend` and starts it again whenever it ends.
void supervise_backend(App& app, BackendProcess& backend);

}  // namespace qs
