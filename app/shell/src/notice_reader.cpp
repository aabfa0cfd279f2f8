#include "notice_reader.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "contract.hpp"
#include "program_preferences.hpp"
#include "status/http_stream_client.hpp"
#include "tray_gauge.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A live server sends something at least every 30 s; this long a silence is a lost connection.
constexpr auto kStreamSilence = 90s;
constexpr auto kReconnectPause = 3s;

// Reads one stream connection to its end.
void read_stream(status::StreamConnection& stream, std::string bytes, NoticeLedger& ledger,
                 const StreamReaders& readers) {
  const status::Waiter waiter;
  status::EventStreamParser parser;
  for (;;) {
    for (const auto& event : parser.feed(bytes)) {
      for (const auto& notice : ledger.fresh(event)) readers.show(notice);
      if (auto figures = status::read_snapshot(nlohmann::json::parse(event, nullptr, false))) {
        readers.figures(std::move(figures));
      }
    }
    if (parser.broken()) return;
    if (waiter.wait(stream.fd(), Clock::now() + kStreamSilence) != status::WaitResult::Ready) return;
    char buffer[16384];
    const ssize_t got = ::read(stream.fd(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      bytes.clear();
      continue;
    }
    if (got <= 0) return;
    bytes.assign(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

void follow_notices(std::uint16_t port, const std::string& path, const StreamReaders& readers,
                    const std::function<bool()>& keep_going) {
  NoticeLedger ledger;
  const status::Waiter waiter;
  while (keep_going()) {
    status::StreamConnection stream;
    std::string bytes;
    if (stream.open(port, path, Clock::now() + kReconnectPause, waiter, bytes) == status::StreamOpen::Open) {
      read_stream(stream, std::move(bytes), ledger, readers);
      readers.figures(std::nullopt);
    }
    stream.close();
    if (keep_going()) waiter.wait(-1, Clock::now() + kReconnectPause);
  }
}

void start_notice_reader(App& app, const std::string& stream_key, std::string preferences_path) {
  auto figures = start_tray_gauge(app, preferences_path);
  std::thread([&app, path = "/api/stream?key=" + stream_key, preferences_path = std::move(preferences_path),
               figures = std::move(figures)] {
    const auto show = [&app, &preferences_path](const Notice& notice) {
      // `after` is the one call of the App made from this thread: GLib's sources may be added
      // from any thread, and the action runs on the UI thread.
      app.after(0ms, [&app, preferences_path, notice] {
        const ProgramPreferences preferences = read_program_preferences(preferences_path);
        if (preferences.notify_system) app.notify({notice.tag, notice.title, notice.body, preferences.notify_sound});
      });
    };
    // For the program's whole life: it ends with the process.
    follow_notices(kServerPort, path, {show, figures}, [] { return true; });
  }).detach();
}

}  // namespace qs
