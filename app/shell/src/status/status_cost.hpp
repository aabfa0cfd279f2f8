// What the assistants' logs say was used and what those tokens would cost at list prices, as
// the usage server's /api/cost tells it: `quotasphere status --cost`, and today's line in the
// Waybar tooltip.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/http_stream_client.hpp"
#include "status/status_options.hpp"

namespace qs::status {

struct CostTotal {
  double usd = 0;
  long long tokens = 0;
  long long unpriced_tokens = 0;
};

// One model over the days asked for, its rows summed.
struct CostModel {
  std::string provider;
  std::string model;
  std::optional<double> usd;  // none: the model has no price
  long long tokens = 0;
};

struct CostReport {
  CostTotal today, week, month;
  std::vector<CostModel> models;  // the dearest first, then by tokens
  std::vector<std::string> unpriced_models;
  bool scan_done = true;
  double scan_progress = 1;
  std::string reading;  // the provider whose logs are being read, or empty
  bool reads_logs = true;  // false from a demo or replay server, which reads none
  std::string prices_written;
};

// The answer's figures; nothing when it is not of the server's shape.
std::optional<CostReport> read_cost(std::string_view text);

// "$0", "<$0.01", "$12.34"; "1.5 k tokens", "25 M tokens".
std::string usd_text(double usd);
std::string tokens_text(long long tokens);

// The totals, the models and what is still being read, for a terminal.
std::string format_cost_table(const CostReport& report);

// "Cost today at list prices: $1.23 (4.5 M tokens)".
std::string today_cost_line(const CostTotal& today);

// A Waybar line with today's cost added to its tooltip; unchanged without a report or from a
// server that reads no logs.
std::string with_today_cost(const std::string& waybar_line, const std::optional<CostReport>& report);

// The running server's answer for the last `days` days (1 to 366), within the deadline.
std::optional<std::string> fetch_cost(int days, Deadline deadline, const Waiter& waiter = {});

// Today's cost from the running server for the Waybar tooltip, asked again at most once a minute
// (a watch prints on every snapshot) and given up on after a short wait.
class TodayCost {
 public:
  std::optional<CostReport> get(const Waiter& waiter = {});

 private:
  std::optional<CostReport> last_;
  std::optional<std::chrono::steady_clock::time_point> asked_;
};

// `quotasphere status --cost [--json]`: 0 with an answer (the running server's, else one run of the
// server that reads the logs itself), 1 without.
int run_cost(const StatusOptions& options);

}  // namespace qs::status
