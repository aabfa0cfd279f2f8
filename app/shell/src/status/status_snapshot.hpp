// The figures of a usage snapshot as the status command shows them: each provider (and
// further account) with its windows, percent left, resets and pace, and the class the
// thresholds give them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract.hpp"

namespace qs::status {

using Instant = std::chrono::sys_seconds;

struct Pace {
  double delta_pct = 0;  // used minus expected: positive is ahead of an even pace
  std::optional<Instant> runs_out_at;
};

// Money spent beyond the plan, in the currency's major units.
struct Money {
  double spent = 0;
  std::optional<double> limit;
  std::string currency;  // ISO 4217, or empty when unknown
};

struct WindowFigures {
  std::string id;
  std::string label;
  double used_pct = 0;
  std::optional<Instant> resets_at;  // nothing: the window has not started
  std::optional<Pace> pace;
  std::optional<Money> money;
};

struct ProviderFigures {
  std::string provider;  // its provider row's id
  std::string name;      // as people read it: "Claude", or "Claude Work" for a further account
  std::string mark;      // "C", or "C Work" for a further account
  bool present = false;  // the snapshot has an entry for it
  bool available = false;
  bool stale = false;
  std::string status;
  std::vector<WindowFigures> windows;  // the rings' windows first, main ring first, then the rest
  std::vector<std::string> unknown;    // short names of windows the server could not place
  std::vector<std::string> rings = {};  // the window ids the server says the rings show, as sent
  std::string account = {};            // a further account's label ("Work"); empty for the default login
};

struct Snapshot {
  std::vector<ProviderFigures> providers;  // the three in their order, then further accounts
};

// The longest label shown, in characters; a longer one is cut with an ellipsis.
inline constexpr std::size_t kMaxLabelChars = 64;

// "€217.30", "CHF 217.30", "217.30" without a currency.
std::string money_text(double amount, std::string_view currency);

// An ISO 8601 instant in UTC ("2027-01-15T10:00:00Z", fractions and "+00:00" allowed).
std::optional<Instant> parse_instant(std::string_view text);

// The figures of a snapshot of ours; nothing when it is not one (no server.name of ours).
std::optional<Snapshot> read_snapshot(const nlohmann::json& snapshot);

// Every provider without figures, saying `why`: what is shown when no source answered.
Snapshot offline_snapshot(std::string_view why);

// The providers `only` narrows to (every one when empty).
Snapshot narrowed(const Snapshot& snapshot, const std::optional<std::string>& only);

enum class Level { Ok, Warning, Critical, Stale, Offline };

struct Thresholds {
  int warn = 30;
  int critical = 10;
};

// Percent left of a window, as shown: a whole number from 0 to 100.
int percent_left(const WindowFigures& window);

// The lowest percent left of a provider's windows; nothing without figures.
std::optional<int> lowest_left(const ProviderFigures& provider);

// Critical or warning below the thresholds; otherwise stale for last-known figures, or ok.
// Offline for a provider without figures.
Level provider_level(const ProviderFigures& provider, const Thresholds& thresholds);

// Of several: the most urgent of those with figures (critical, warning, stale, ok); offline
// only when none has figures.
Level overall_level(const Snapshot& snapshot, const Thresholds& thresholds);

std::string_view level_name(Level level);

bool has_figures(const Snapshot& snapshot);

}  // namespace qs::status
