/*
 * Turns the usage server's JSON into a Snapshot value and grades it. read_snapshot checks that the
 * JSON is ours, then reads one entry per provider row, followed by the further accounts;
 * offline_snapshot builds the same rows without figures, so both can be shown the same way.
 * Missing fields and fields of the wrong type fall back to defaults instead of failing the whole
 * read. The grading rests on lowest_left: provider_level compares it with the thresholds, and
 * overall_level picks the most urgent result.
 */
#include "status/status_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "providers.hpp"
#include "unicode_text.hpp"

namespace qs::status {

namespace {

using nlohmann::json;

std::string text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool flag_field(const json& object, const char* key, bool otherwise) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// The limit for statuses and short names: a sentence, never a page.
constexpr std::size_t kMaxStatusChars = 200;

std::string shown_field(const json& object, const char* key, std::size_t max_chars) {
  return escaped_text(text_field(object, key), max_chars);
}

std::optional<double> optional_number(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

// Amounts a person can read; anything else is left unshown.
bool plausible_amount(double amount) { return std::isfinite(amount) && std::abs(amount) < 1e12; }

// Without a usable spent amount there is no money at all, while an implausible limit is dropped
// and the spending kept. A currency that is not three capital letters, such as "eur", is emptied,
// and money_text then prints the bare number.
std::optional<Money> read_money(const json& window) {
  const auto spent = optional_number(window, "spent");
  if (!spent || !plausible_amount(*spent)) return std::nullopt;
  Money money{*spent, optional_number(window, "limit"), text_field(window, "currency")};
  if (money.limit && !plausible_amount(*money.limit)) money.limit.reset();
  const bool code = money.currency.size() == 3 &&
                    std::ranges::all_of(money.currency, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!code) money.currency.clear();
  return money;
}

std::optional<Instant> instant_field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? parse_instant(it->get_ref<const std::string&>()) : std::nullopt;
}

std::optional<Pace> read_pace(const json& pace) {
  if (!pace.is_object()) return std::nullopt;
  // A server that sends 1e300 is answered with a figure that still reads as one.
  return Pace{std::clamp(number_field(pace, "delta_pct"), -1000.0, 1000.0), instant_field(pace, "runs_out_at")};
}

// The ids get the same escaping and length limit as the window ids in read_windows, so an id that
// was cut still matches its window there.
std::vector<std::string> read_rings(const json& entry) {
  std::vector<std::string> rings;
  if (const auto list = entry.find("rings"); list != entry.end() && list->is_array()) {
    for (const auto& ring : *list) {
      if (ring.is_string()) rings.push_back(escaped_text(ring.get_ref<const std::string&>(), kMaxLabelChars));
    }
  }
  return rings;
}

// Reads the windows in the list's order, moves the rings' windows to the front and attaches the
// paces last, looked up by window id. A list that is there but empty gives no windows, and the
// flat fields are not tried; the provider then has no figures.
std::vector<WindowFigures> read_windows(const json& entry, const std::vector<std::string>& rings) {
  std::vector<WindowFigures> windows;
  if (const auto list = entry.find("windows"); list != entry.end() && list->is_array()) {
    for (const auto& window : *list) {
      if (!window.is_object()) continue;
      windows.push_back({shown_field(window, "id", kMaxLabelChars), shown_field(window, "label", kMaxLabelChars),
                         number_field(window, "used_pct"), instant_field(window, "resets_at"), std::nullopt,
                         read_money(window)});
    }
  } else {
    // An older or hand-written snapshot: the two rings' flat fields.
    windows.push_back({"primary", "Current", number_field(entry, "rate_limit_pct"), instant_field(entry, "resetsAt"),
                       std::nullopt, std::nullopt});
    // The secondary window needs its key to be there, whereas the primary is added even without
    // one, at 0% used.
    if (entry.contains("rate_limit_pct_secondary")) {
      windows.push_back({"secondary", "Weekly", number_field(entry, "rate_limit_pct_secondary"),
                         instant_field(entry, "resetsAt_secondary"), std::nullopt, std::nullopt});
    }
  }
  // The rings' windows lead, in the rings' order (an older server sends no rings: the list's order stands).
  auto front = windows.begin();
  // An id that is found is rotated to `front`, which then moves one on, and the rest keep their
  // order: windows a, b, c with rings c, b become c, b, a. The search starts at `front`, so a
  // window already placed is not moved again; an id without a window is skipped.
  for (const auto& id : rings) {
    const auto found = std::find_if(front, windows.end(), [&](const WindowFigures& w) { return w.id == id; });
    if (found != windows.end()) front = std::rotate(front, found, std::next(found));
  }
  if (const auto pace = entry.find("pace"); pace != entry.end() && pace->is_object()) {
    for (auto& window : windows) {
      if (const auto it = pace->find(window.id); it != pace->end()) window.pace = read_pace(*it);
    }
  }
  return windows;
}

// A null entry gives just the row's names, with present and available left false, which
// provider_level grades as Offline. An account label is appended to name and mark alike, while
// provider stays the row's id, so that narrowed still finds the account.
ProviderFigures read_provider(const json& entry, const ProviderRow& row, const std::string& account = {}) {
  const std::string suffix = account.empty() ? "" : " " + escaped_text(account, kMaxLabelChars);
  ProviderFigures figures;
  figures.provider = std::string(row.id);
  figures.name = std::string(row.name) + suffix;
  figures.mark = std::string(row.mark) + suffix;
  figures.account = account.empty() ? "" : escaped_text(account, kMaxLabelChars);
  if (!entry.is_object()) return figures;
  figures.present = true;
  // An entry silent on these two counts as available and not stale.
  figures.available = flag_field(entry, "available", true);
  figures.stale = flag_field(entry, "stale", false);
  figures.status = shown_field(entry, "status", kMaxStatusChars);
  figures.rings = read_rings(entry);
  // Without windows lowest_left has nothing to report, even if an unavailable entry lists some.
  if (figures.available) figures.windows = read_windows(entry, figures.rings);
  if (const auto unknown = entry.find("unknown"); unknown != entry.end() && unknown->is_array()) {
    for (const auto& name : *unknown) {
      if (name.is_string()) figures.unknown.push_back(escaped_text(name.get_ref<const std::string&>(), kMaxStatusChars));
    }
  }
  return figures;
}

// The enum's own order does not follow urgency, so overall_level compares these ranks. Offline
// ranks lowest, so that a provider without figures does not hide one that has them.
int severity(Level level) {
  switch (level) {
    case Level::Critical: return 4;
    case Level::Warning: return 3;
    case Level::Stale: return 2;
    case Level::Ok: return 1;
    case Level::Offline: return 0;
  }
  return 0;
}

}  // namespace

std::string money_text(double amount, std::string_view currency) {
  static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
      {"EUR", "\u20ac"}, {"USD", "$"}, {"GBP", "\u00a3"}, {"JPY", "\u00a5"}, {"INR", "\u20b9"}, {"KRW", "\u20a9"},
      {"CAD", "CA$"}, {"AUD", "A$"}, {"BRL", "R$"}, {"CNY", "CN\u00a5"}};
  // Currencies without minor units are shown whole.
  const bool whole = currency == "JPY" || currency == "KRW";
  char number[64];
  // read_money lets through amounts below 1e12, which fit the buffer; snprintf would cut a longer
  // number short.
  std::snprintf(number, sizeof number, whole ? "%.0f" : "%.2f", amount);
  for (const auto& [code, symbol] : kSymbols) {
    if (code == currency) return std::string(symbol) + number;
  }
  return currency.empty() ? std::string(number) : std::string(currency) + " " + number;
}

std::optional<Instant> parse_instant(std::string_view text) {
  std::tm fields{};
  int consumed = 0;
  const std::string copy(text);
  // Six conversions must succeed; %n does not count as one and stores where the rest begins. For
  // "2027-01-15T10:00:00.25Z" the rest is ".25Z", and dropping the fraction leaves "Z".
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest != "Z" && rest != "+00:00") return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0. timegm reads
  // the fields as UTC, whatever the local time zone is.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return Instant(std::chrono::seconds(::timegm(&fields)));
}

std::optional<Snapshot> read_snapshot(const json& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  const auto server = snapshot.find("server");
  if (server == snapshot.end() || !server->is_object() || text_field(*server, "name") != kServerName) {
    return std::nullopt;
  }
  Snapshot result;
  for (const auto& row : provider_rows()) {
    const auto entry = snapshot.find(row.id);
    // A missing entry is passed on as null, so its provider keeps its place in the list without
    // figures.
    result.providers.push_back(read_provider(entry != snapshot.end() ? *entry : json(), row));
  }
  if (const auto accounts = snapshot.find("accounts"); accounts != snapshot.end() && accounts->is_array()) {
    for (const auto& account : *accounts) {
      if (!account.is_object()) continue;
      const ProviderRow* row = find_provider(text_field(account, "provider"));
      if (!row) continue;
      result.providers.push_back(read_provider(account, *row, text_field(account, "label")));
    }
  }
  return result;
}

Snapshot offline_snapshot(std::string_view why) {
  Snapshot result;
  for (const auto& row : provider_rows()) {
    result.providers.push_back(read_provider(json(), row));
    result.providers.back().status = std::string(why);
  }
  return result;
}

// Matching on the row's id keeps a provider's further accounts along with its default login; an id
// that matches nothing gives an empty snapshot.
Snapshot narrowed(const Snapshot& snapshot, const std::optional<std::string>& only) {
  if (!only) return snapshot;
  Snapshot result;
  std::ranges::copy_if(snapshot.providers, std::back_inserter(result.providers),
                       [&](const ProviderFigures& provider) { return provider.provider == *only; });
  return result;
}

// Clamping comes before rounding: 104% used gives 0, and 89.6% used leaves 10.4, shown as 10.
int percent_left(const WindowFigures& window) {
  return static_cast<int>(std::lround(std::clamp(100.0 - window.used_pct, 0.0, 100.0)));
}

std::optional<int> lowest_left(const ProviderFigures& provider) {
  if (!provider.available || provider.windows.empty()) return std::nullopt;
  int lowest = 100;
  for (const auto& window : provider.windows) lowest = std::min(lowest, percent_left(window));
  return lowest;
}

// The comparisons are strict: with the default thresholds 10% left is a warning and 30% is not.
// Both come before the stale test, so last-known figures that are low still warn.
Level provider_level(const ProviderFigures& provider, const Thresholds& thresholds) {
  const auto left = lowest_left(provider);
  if (!left) return Level::Offline;
  if (*left < thresholds.critical) return Level::Critical;
  if (*left < thresholds.warn) return Level::Warning;
  return provider.stale ? Level::Stale : Level::Ok;
}

Level overall_level(const Snapshot& snapshot, const Thresholds& thresholds) {
  // Stays Offline for an empty snapshot too.
  Level worst = Level::Offline;
  for (const auto& provider : snapshot.providers) {
    const Level level = provider_level(provider, thresholds);
    if (severity(level) > severity(worst)) worst = level;
  }
  return worst;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Ok: return "ok";
    case Level::Warning: return "warning";
    case Level::Critical: return "critical";
    case Level::Stale: return "stale";
    case Level::Offline: return "offline";
  }
  return "offline";
}

bool has_figures(const Snapshot& snapshot) {
  return std::ranges::any_of(snapshot.providers, [](const auto& provider) { return lowest_left(provider).has_value(); });
}

}  // namespace qs::status
