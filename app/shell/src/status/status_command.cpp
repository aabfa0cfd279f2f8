#include "status/status_command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "status/status_cost.hpp"
#include "notice_ledger.hpp"
#include "status/status_source.hpp"
#include "unicode_text.hpp"

namespace qs::status {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kNoServer = "no usage server answered";
// A live server sends something at least every 30 s; this long a silence is a lost connection.
constexpr auto kStreamSilence = 90s;
constexpr auto kReconnectPause = 3s;
// The whole one-shot answer, the server's run with --once included.
constexpr auto kAnswerBudget = 9500ms;
constexpr auto kAskRunningServer = 1500ms;
// While every stream slot is taken, the snapshot is asked for this often instead.
constexpr auto kBusyPoll = 15s;

Instant now_instant() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Writes everything, or says the reader went away.
bool write_out(std::string_view text) {
  // A pipe may take only part of the text, so the loop goes on with what is left.
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The handler does nothing but set this flag, since very little is allowed inside a signal
// handler; the watch loop acts on it.
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

FormatContext context_for(const StatusOptions& options) {
  // i3blocks hands a block's properties to its command in the environment.
  const char* markup = std::getenv("markup");
  return {{options.warn, options.critical}, now_instant(), use_colour(::isatty(STDOUT_FILENO), std::getenv("NO_COLOR")),
          options.provider.has_value(), options.output == Output::I3blocks && markup && std::string_view(markup) == "pango"};
}

Snapshot offline(const StatusOptions& options) { return narrowed(offline_snapshot(kNoServer), options.provider); }

int watch(const StatusOptions& options) {
  // SIGINT and SIGTERM are let in only while waiting, so the loop ends at its next wait.
  struct sigaction action{};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopping, wait_mask;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stopping, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  const Waiter waiter(wait_mask, STDOUT_FILENO);

  TodayCost cost;
  const auto show = [&](const std::optional<Snapshot>& snapshot, std::string_view raw) {
    const std::string line = render_line(options, snapshot, raw, context_for(options), clock_text());
    return write_out(options.output == Output::Waybar && snapshot ? with_today_cost(line, cost.get(waiter)) : line);
  };
  // Notices go to standard error, so the figures' lines on standard output stay a status bar's.
  NoticeLedger ledger;
  const auto tell = [&](std::string_view raw) {
    if (!options.notify) return;
    for (const auto& notice : ledger.fresh(raw)) {
      // The words come from whatever answers on the port: printed only as plain text.
      const std::string line =
          clock_text() + "  " + printable_text(notice.title, 200) + ": " + printable_text(notice.body, 400) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  };
  bool offline_shown = false;
  std::string last_polled;
  while (!stop_requested) {
    StreamConnection stream;
    std::string bytes;
    const StreamOpen opened = stream.open(kServerPort, "/api/stream", Clock::now() + kReconnectPause, waiter, bytes);
    if (opened == StreamOpen::Open) {
      last_polled.clear();
      EventStreamParser parser;
      for (;;) {
        bool ok = true;
        for (const auto& event : parser.feed(bytes)) {
          const auto snapshot = figures_of(event, options);
          tell(event);
          ok = ok && show(snapshot ? snapshot : std::optional(offline(options)), snapshot ? event : "");
          offline_shown = !snapshot;
        }
        if (!ok) return 0;
        if (parser.broken()) break;  // a line or an event past any snapshot's size: connect again
        bytes.clear();
        const WaitResult waited = waiter.wait(stream.fd(), Clock::now() + kStreamSilence);
        if (waited == WaitResult::Interrupted || waited == WaitResult::OutputClosed) return 0;
        if (waited == WaitResult::TimedOut) break;
        char buffer[16384];
        const ssize_t got = ::read(stream.fd(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        bytes.assign(buffer, static_cast<std::size_t>(got));
      }
    } else if (opened == StreamOpen::Busy) {
      // The server is there with every stream slot taken: its snapshot, asked for now and then,
      // until a slot is free.
      const auto text = http_get(kServerPort, "/api/snapshot", Clock::now() + kAskRunningServer, waiter);
      if (const auto snapshot = text ? figures_of(*text, options) : std::nullopt) {
        tell(*text);
        if (*text != last_polled && !show(snapshot, *text)) return 0;
        last_polled = *text;
        offline_shown = false;
        const WaitResult waited = waiter.wait(-1, Clock::now() + kBusyPoll);
        if (waited == WaitResult::Interrupted || waited == WaitResult::OutputClosed) break;
        continue;
      }
    }
    if (stop_requested) break;
    last_polled.clear();
    if (!offline_shown) {
      if (!show(std::nullopt, "")) return 0;
      offline_shown = true;
    }
    const WaitResult waited = waiter.wait(-1, Clock::now() + kReconnectPause);
    if (waited == WaitResult::Interrupted || waited == WaitResult::OutputClosed) break;
  }
  return 0;
}

}  // namespace

std::optional<Snapshot> figures_of(std::string_view text, const StatusOptions& options) {
  // The last argument turns exceptions off: malformed text gives a discarded value instead.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  const auto snapshot = read_snapshot(json);
  if (!snapshot) return std::nullopt;
  return narrowed(*snapshot, options.provider);
}

bool use_colour(bool terminal, const char* no_colour) { return terminal && (!no_colour || !*no_colour); }

std::string render(const StatusOptions& options, const std::optional<Snapshot>& snapshot, std::string_view raw,
                   const FormatContext& context) {
  const Snapshot shown = snapshot ? *snapshot : offline(options);
  switch (options.output) {
    case Output::Json:
      if (!snapshot) return "{}\n";
      return json_escaped_for_display(raw) + (raw.ends_with('\n') ? "" : "\n");
    case Output::Waybar: return format_waybar(shown, context);
    case Output::I3blocks: return format_i3blocks(shown, context);
    case Output::Polybar: return format_polybar(shown, context);
    case Output::Table: return format_table(shown, context);
  }
  return {};
}

std::string render_line(const StatusOptions& options, const std::optional<Snapshot>& snapshot, std::string_view raw,
                        const FormatContext& context, std::string_view clock) {
  const Snapshot shown = snapshot ? *snapshot : offline(options);
  switch (options.output) {
    case Output::I3blocks: {
      // i3blocks' persistent mode takes each line as the block's full text.
      const std::string lines = format_i3blocks(shown, context);
      return lines.substr(0, lines.find('\n') + 1);
    }
    case Output::Table: return std::string(clock) + "  " + compact_text(shown, context) + "\n";
    case Output::Json: {
      // One line per snapshot, whatever the server's spacing.
      if (!snapshot) return "{}\n";
      return json_escaped_for_display(nlohmann::json::parse(raw, nullptr, false).dump()) + "\n";
    }
    default: return render(options, snapshot, raw, context);
  }
}

int exit_status(const StatusOptions& options, const std::optional<Snapshot>& snapshot) {
  if (!snapshot || !has_figures(*snapshot)) return 1;
  if (options.output == Output::I3blocks && overall_level(*snapshot, {options.warn, options.critical}) == Level::Critical) {
    return kExitCriticalForI3blocks;
  }
  return 0;
}

int run_status(std::span<const std::string_view> args) {
  const ParsedOptions parsed = parse_status_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  const StatusOptions& options = *parsed.options;
  if (options.help) {
    std::fwrite(status_usage().data(), 1, status_usage().size(), stdout);
    return 0;
  }
  if (options.cost) return run_cost(options);
  if (options.watch) return watch(options);
  ::signal(SIGPIPE, SIG_IGN);  // a reader that left is a failed write, not a crash

  const auto start = Clock::now();
  std::optional<std::string> text = http_get(kServerPort, "/api/snapshot", start + kAskRunningServer);
  std::optional<Snapshot> snapshot = text ? figures_of(*text, options) : std::nullopt;
  const bool server_running = snapshot.has_value();  // only a running server has read the logs
  if (!snapshot) {
    // Nothing of ours on the port: read every source once, as the server would.
    text = run_server_once(status_backend_paths(), start + kAnswerBudget);
    snapshot = text ? figures_of(*text, options) : std::nullopt;
  }
  std::string out = render(options, snapshot, text.value_or(""), context_for(options));
  if (options.output == Output::Waybar && server_running) out = with_today_cost(out, TodayCost().get());
  if (!write_out(out)) return 1;
  return exit_status(options, snapshot);
}

}  // namespace qs::status
