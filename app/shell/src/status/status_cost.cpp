/*
 * Gets a JSON answer about token costs and turns it into terminal text or an extra line in a
 * Waybar tooltip. read_cost is the single gate from text to report: each fetched answer passes
 * through it, and one it rejects is treated like no answer. run_cost asks the running server first
 * and falls back to a single run that reads the logs, with both deadlines counted from one start
 * time. TodayCost serves bars that print often, so it keeps its last result, failures included,
 * for a minute.
 */
#include "status/status_cost.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "status/status_snapshot.hpp"
#include "status/status_source.hpp"
#include "unicode_text.hpp"

namespace qs::status {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Kept short because a server that is running answers quickly, and the time spent here comes out
// of kReadLogs.
constexpr auto kAskServer = 1500ms;
constexpr auto kReadLogs = 9500ms;  // without a server, the whole answer, its own look at the logs included
constexpr int kTableDays = 30;
constexpr auto kAskToday = 300ms;  // a bar's line is not held up for long by the cost
constexpr auto kTodayEvery = 60s;

// A missing field, null, string or fraction counts as 0, so one odd field does not spoil the sums:
// 1200 gives 1200, while "1200" and 1.5 give 0.
long long whole(const json& value) {
  return value.is_number_integer() || value.is_number_unsigned() ? value.get<long long>() : 0;
}

double amount(const json& value) { return value.is_number() ? value.get<double>() : 0; }

// The object test comes first because json's value() throws on anything else. Absent fields arrive
// as null and end up as 0.
CostTotal total_of(const json& value) {
  if (!value.is_object()) return {};
  return {amount(value.value("usd", json())), whole(value.value("tokens", json())),
          whole(value.value("unpriced_tokens", json()))};
}

// Tokens without a price are never hidden in the dollar figure. With 5000 tokens, 1200 of them
// unpriced, and $1.20 for the rest, it reads "$1.20 + 1.2 k tokens"; with all 5000 unpriced it
// reads "5.0 k tokens" rather than a misleading "$0".
std::string priced_text(const CostTotal& total) {
  if (total.tokens > 0 && total.unpriced_tokens == total.tokens) return tokens_text(total.tokens);
  std::string text = usd_text(total.usd);
  if (total.unpriced_tokens > 0) text += " + " + tokens_text(total.unpriced_tokens);
  return text;
}

std::string padded(std::string text, std::size_t width) {
  // Columns by bytes: model ids are ASCII in practice, and a wider one only shifts its own line.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Null for other names, empty included; format_cost_table then prints a general line without a
// percentage.
const char* logs_of(const std::string& provider) {
  return provider == "claude" ? "Claude Code's" : provider == "codex" ? "Codex's" : nullptr;
}

}  // namespace

std::optional<CostReport> read_cost(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test.
  const auto answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("rows") || !answer["rows"].is_array() || !answer.contains("totals")) {
    return std::nullopt;
  }
  CostReport report;
  const json& totals = answer["totals"];
  if (totals.is_object()) {
    report.today = total_of(totals.value("today", json()));
    report.week = total_of(totals.value("week", json()));
    report.month = total_of(totals.value("month", json()));
  }
  // Rows are summed per provider and model, so the same model on several days becomes one entry.
  // The key uses the escaped names, the same text that is shown.
  std::map<std::pair<std::string, std::string>, CostModel> models;
  for (const auto& row : answer["rows"]) {
    // The string tests must stay ahead of the row["provider"] and row["model"] lookups below: on a
    // const json, looking up an absent key is undefined.
    if (!row.is_object() || !row.value("provider", json()).is_string() || !row.value("model", json()).is_string()) continue;
    // Model ids come from the logs: shown as text that acts on no terminal.
    const auto key = std::pair(escaped_text(row["provider"].get<std::string>(), kMaxLabelChars),
                               escaped_text(row["model"].get<std::string>(), kMaxLabelChars));
    CostModel& model = models.try_emplace(key, CostModel{key.first, key.second, std::nullopt, 0}).first->second;
    for (const char* field : {"input_tokens", "output_tokens", "cache_write_tokens", "cache_read_tokens"}) {
      model.tokens += whole(row.value(field, json()));
    }
    // The price stays unset until a row brings a number, which keeps "no price" apart from a real
    // $0. Rows of 0.5, null and 0.25 give 0.75.
    if (const json usd = row.value("usd", json()); usd.is_number()) model.usd = model.usd.value_or(0) + usd.get<double>();
  }
  for (auto& [key, model] : models) report.models.push_back(std::move(model));
  // An unpriced model counts as -1, so it sorts below one that costs $0. Full ties keep the map's
  // order, by provider and then model.
  std::ranges::stable_sort(report.models, [](const CostModel& a, const CostModel& b) {
    const double left = a.usd.value_or(-1), right = b.usd.value_or(-1);
    return left != right ? left > right : a.tokens > b.tokens;
  });
  if (const json unpriced = answer.value("unpriced_models", json()); unpriced.is_array()) {
    for (const auto& name : unpriced) {
      if (name.is_string()) report.unpriced_models.push_back(escaped_text(name.get<std::string>(), kMaxLabelChars));
    }
  }
  if (const json scan = answer.value("scan", json()); scan.is_object()) {
    // A missing or non-boolean "done" counts as finished, so no progress line appears without a
    // clear sign that a scan is under way.
    report.scan_done = scan.value("done", json(true)).is_boolean() ? scan.value("done", true) : true;
    report.scan_progress = amount(scan.value("progress", json(1.0)));
    const json providers = scan.value("providers", json());
    // Only a scan object without a filled "providers" object turns this off; an answer with no
    // scan at all keeps the default of true.
    report.reads_logs = providers.is_object() && !providers.empty();
    if (const json reading = scan.value("reading", json()); reading.is_string()) {
      report.reading = reading.get<std::string>();
      // The share of the provider being read replaces the overall progress, so the percentage
      // belongs to the name printed beside it.
      const json share = scan.value("providers", json::object()).value(report.reading, json::object()).value("progress", json());
      if (share.is_number()) report.scan_progress = share.get<double>();
    }
  }
  if (const json prices = answer.value("prices", json()); prices.is_object() && prices.value("written", json()).is_string()) {
    report.prices_written = escaped_text(prices["written"].get<std::string>(), kMaxLabelChars);
  }
  return report;
}

std::string usd_text(double usd) {
  if (usd <= 0) return "$0";
  // Without this case a small cost would be rounded to "$0.00" and look like nothing was used.
  if (usd < 0.01) return "<$0.01";
  char text[32];
  std::snprintf(text, sizeof text, "$%.2f", usd);
  return text;
}

std::string tokens_text(long long tokens) {
  if (tokens < 1000) return std::to_string(tokens) + " tokens";
  // The value and its unit are picked by the same limits and must change together. 1500 becomes
  // 1.5 and "k"; 25,000,000 becomes 25 and "M". One decimal is kept only below 10.
  const double value = tokens < 1'000'000 ? tokens / 1e3 : tokens < 1'000'000'000 ? tokens / 1e6 : tokens / 1e9;
  const char* unit = tokens < 1'000'000 ? "k" : tokens < 1'000'000'000 ? "M" : "G";
  char text[32];
  if (value < 10) std::snprintf(text, sizeof text, "%.1f %s tokens", value, unit);
  else std::snprintf(text, sizeof text, "%.0f %s tokens", std::round(value), unit);
  return text;
}

std::string format_cost_table(const CostReport& report) {
  std::string out = "What the tokens in the logs would cost at list prices";
  if (!report.prices_written.empty()) out += " (of " + report.prices_written + ")";
  out += ", not what a subscription costs\n";
  out += "Today    " + priced_text(report.today) + "\n";
  out += "7 days   " + priced_text(report.week) + "\n";
  out += "30 days  " + priced_text(report.month) + "\n";
  if (!report.models.empty()) {
    out += "\nThe last " + std::to_string(kTableDays) + " days by model:\n";
    // The longest model name sets the column, so this needs a pass of its own before any line is
    // written.
    std::size_t width = 0;
    for (const auto& model : report.models) width = std::max(width, model.model.size());
    for (const auto& model : report.models) {
      out += "  " + padded(model.provider, 8) + padded(model.model, width + 2) +
             padded(model.usd ? usd_text(*model.usd) : "no price", 10) + tokens_text(model.tokens) + "\n";
    }
  }
  if (const auto count = report.unpriced_models.size(); count > 0) {
    out += "\n" + std::to_string(count) + (count == 1 ? " model has" : " models have") + " no price:";
    for (std::size_t i = 0; i < count; ++i) out += (i ? ", " : " ") + report.unpriced_models[i];
    out += "\n";
  }
  if (!report.scan_done) {
    const char* logs = logs_of(report.reading);
    // Rounded down so that an unfinished 0.996 reads 99 %, not 100 %. The clamp keeps a share
    // outside 0 to 1 from printing an impossible percentage.
    const int percent = static_cast<int>(std::floor(std::clamp(report.scan_progress, 0.0, 1.0) * 100));
    out += logs ? "\nReading " + std::string(logs) + " logs: " + std::to_string(percent) + " %\n" : "\nReading the logs…\n";
  }
  return out;
}

std::string today_cost_line(const CostTotal& today) {
  std::string line = "Cost today at list prices: " + priced_text(today);
  // The token count is added only when some tokens are priced; when none are, priced_text has
  // already printed that count and it would appear twice.
  if (today.tokens > 0 && today.unpriced_tokens < today.tokens) line += " (" + tokens_text(today.tokens) + ")";
  return line;
}

std::string with_today_cost(const std::string& waybar_line, const std::optional<CostReport>& report) {
  // The line is handed back untouched here and on a parse failure below, so trouble with the cost
  // never costs the bar its quota figures.
  if (!report || !report->reads_logs) return waybar_line;
  json line = json::parse(waybar_line, nullptr, false);
  if (!line.is_object() || !line.value("tooltip", json()).is_string()) return waybar_line;
  // Our own text of digits, letters and "$<.+()": nothing in it is Pango markup.
  const std::string tooltip = line["tooltip"].get<std::string>();
  line["tooltip"] = tooltip + (tooltip.empty() ? "" : "\n") + today_cost_line(report->today);
  // The default indent of -1 keeps the JSON on one line, and invalid UTF-8 is replaced instead of
  // making dump throw.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> fetch_cost(int days, Deadline deadline, const Waiter& waiter) {
  // Out-of-range days are moved to the nearest limit rather than refused: 0 asks for 1 and 400 for
  // 366.
  return http_get(kServerPort, "/api/cost?days=" + std::to_string(std::clamp(days, 1, 366)), deadline, waiter);
}

std::optional<CostReport> TodayCost::get(const Waiter& waiter) {
  const auto now = std::chrono::steady_clock::now();
  if (asked_ && now - *asked_ < kTodayEvery) return last_;
  // Noted before the request, so a failed or slow one also counts and is not repeated on every
  // line for the next minute.
  asked_ = now;
  const auto text = fetch_cost(1, now + kAskToday, waiter);
  // A failure clears the earlier figure, so the tooltip drops the cost line rather than showing an
  // old amount.
  last_ = text ? read_cost(*text) : std::nullopt;
  return last_;
}

int run_cost(const StatusOptions& options) {
  // Both deadlines count from here. If the first request uses its full 1.5 s, the log reading has
  // 8 s left, and the whole command stays within 9.5 s.
  const auto start = std::chrono::steady_clock::now();
  auto text = fetch_cost(kTableDays, start + kAskServer);
  auto report = text ? read_cost(*text) : std::nullopt;
  if (!report) {
    // Nothing of ours on the port: the server reads the logs once, on from its history file's sums.
    text = run_server_once(status_backend_paths(), start + kReadLogs, {}, "--once-cost=" + std::to_string(kTableDays));
    report = text ? read_cost(*text) : std::nullopt;
  }
  if (!report) {
    std::fprintf(stderr, "quotasphere status: no usage server answered, and reading the logs here failed or took over "
                         "10 s; the running application's usage server reads them in the background\n");
    return 1;
  }
  // JSON output prints the answer's text rather than the parsed report, so fields read_cost
  // ignores are kept. A report exists only if text does, which makes *text valid here.
  const std::string out = options.output == Output::Json ? json_escaped_for_display(*text) + (text->ends_with('\n') ? "" : "\n")
                                                         : format_cost_table(*report);
  // A short write or a failed flush gives 1, so a script does not take cut-off output for success.
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qs::status
