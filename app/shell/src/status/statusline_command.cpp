#include "status/statusline_command.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "status/status_command.hpp"
#include "status/http_stream_client.hpp"
#include "unicode_text.hpp"

namespace qs::status {

namespace {

using Clock = std::chrono::steady_clock;

// Claude Code writes its input at once and closes the pipe; a writer that dawdles gets this long.
constexpr auto kInputWait = std::chrono::milliseconds(100);

std::chrono::seconds seconds_between(double earlier, double later) {
  return std::chrono::seconds(static_cast<long long>(later > earlier ? later - earlier : 0));
}

// At most one byte past the limit: enough to tell the input is too long, without reading a
// flood. Nothing from a terminal: someone trying the command by hand gets a line at once.
std::string read_input(Clock::time_point deadline) {
  std::string text;
  if (::isatty(STDIN_FILENO)) return text;
  char buffer[16384];
  while (text.size() <= kStatuslineInputLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const std::size_t want = std::min(sizeof buffer, kStatuslineInputLimit + 1 - text.size());
    const ssize_t got = ::read(STDIN_FILENO, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

double epoch_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

}  // namespace

std::string statusline_once(const StatuslineOptions& options, const StatuslineRun& run, const StateFolder& folder) {
  const auto input = parse_statusline_input(run.input);
  ClaudeFigures claude;
  if (input && !input->windows.empty()) {
    claude.windows = input->windows;
    if (run.config_dir_usable) folder.record({run.config_dir, input->version, run.now, input->windows});
  } else if (options.claude && run.config_dir_usable) {
    // Before a session's first answer Claude Code sends no windows: the last ones of this account.
    if (const auto file = folder.read(kClaudeReadingsFile)) {
      const auto readings = parse_claude_readings(file->text);
      if (const auto* last = reading_for(readings, run.config_dir)) {
        claude = {last->windows, seconds_between(last->read_at, run.now)};
      }
    }
  }

  std::optional<OtherFigures> others;
  if (!options.providers.empty()) {
    if (auto snapshot = run.server_snapshot ? figures_of(*run.server_snapshot, {}) : std::nullopt) {
      others = OtherFigures{std::move(*snapshot), std::nullopt};
      const auto copy = folder.read(kSnapshotCopyFile);
      if (!copy || run.now - copy->modified >= kRecordInterval || copy->modified > run.now) {
        folder.replace(kSnapshotCopyFile, *run.server_snapshot);
      }
    } else if (const auto copy = folder.read(kSnapshotCopyFile)) {
      if (auto kept = figures_of(copy->text, {})) {
        others = OtherFigures{std::move(*kept), seconds_between(copy->modified, run.now)};
      }
    }
  }
  const Instant now(std::chrono::seconds(static_cast<long long>(run.now)));
  return format_statusline(options, input ? input->model : "", claude, others, now) + "\n";
}

int run_statusline(std::span<const std::string_view> args) {
  const auto start = Clock::now();
  const ParsedStatuslineOptions parsed = parse_statusline_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  StatuslineOptions options = *parsed.options;
  if (options.help) {
    std::fwrite(statusline_usage().data(), 1, statusline_usage().size(), stdout);
    return 0;
  }
  // Claude Code shows the command's colours though its output is a pipe, so only a request
  // turns them off.
  if (const char* no_colour = std::getenv("NO_COLOR"); no_colour && *no_colour) options.colour = false;
  ::signal(SIGPIPE, SIG_IGN);

  const std::string input = read_input(start + kInputWait);
  StatuslineRun run{input, environment_text("CLAUDE_CONFIG_DIR"), true, std::nullopt, 0};
  if (run.config_dir && run.config_dir->empty()) run.config_dir.reset();  // empty is unset, as for Claude Code
  run.config_dir_usable = run.config_dir || !std::getenv("CLAUDE_CONFIG_DIR") || !*std::getenv("CLAUDE_CONFIG_DIR");
  if (!options.providers.empty()) {
    run.server_snapshot = http_get(kServerPort, "/api/snapshot", Clock::now() + kStatuslineServerWait);
  }
  run.now = epoch_now();
  const std::string line = statusline_once(options, run, StateFolder(statusline_state_directory()));
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qs::status
