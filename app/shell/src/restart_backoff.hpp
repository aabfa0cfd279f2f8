// The pause before starting again something that ended: the usage server, or a window's
// web content.
#pragma once

#include <chrono>

namespace qs {

// 1 s, then twice the previous pause after each run shorter than kHealthyRun, at most
// kLongestPause, so something that keeps failing is still tried once a minute. A run that
// lasted starts over at 1 s.
class RestartBackoff {
 public:
  static constexpr std::chrono::seconds kFirstPause{1}, kLongestPause{60}, kHealthyRun{60};

  std::chrono::seconds next_pause(std::chrono::steady_clock::duration last_run);

 private:
  std::chrono::seconds pause_{0};
};

}  // namespace qs
