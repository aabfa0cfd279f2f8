/*
 * Derives each restart pause from the one before: after short runs 1, 2, 4, 8, 16, 32, then 60
 * seconds, not 64.
 */
#include "restart_backoff.hpp"

#include <algorithm>

namespace qs {

std::chrono::seconds RestartBackoff::next_pause(std::chrono::steady_clock::duration last_run) {
  if (pause_ == std::chrono::seconds::zero() || last_run >= kHealthyRun) pause_ = kFirstPause;
  else pause_ = std::min(pause_ * 2, kLongestPause);
  return pause_;
}

}  // namespace qs
