/*
 * Carries JSON lines over a socket: a detached thread reads and splits them, and hands each object
 * to the UI thread through `app.after`. The shared state keeps the descriptor open until the
 * reader and the queued callbacks have let go of it.
 */
#include "host_channel.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace qs {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!broken_) {
    const auto end = bytes.find('\n');
    // Without a newline the whole rest is kept for the next read: `a\nb` returns `a` and holds `b`
    // back.
    partial_.append(bytes.substr(0, end));
    if (partial_.size() > kLongestLine) {
      broken_ = true;
      partial_.clear();
      break;
    }
    if (end == std::string_view::npos) break;
    lines.push_back(std::move(partial_));
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// Held by the channel and its reader: the socket is closed once both are done with it.
struct Channel::Shared {
  explicit Shared(int fd) : fd(fd) {}
  int fd;
  std::atomic<bool> open{true};
  ~Shared() { ::close(fd); }
};

Channel::Channel(App& app, int fd, std::function<void(const Json&)> on_message, std::function<void()> on_end)
    : shared_(std::make_shared<Shared>(fd)) {
  std::thread([&app, shared = shared_, on_message = std::move(on_message), on_end = std::move(on_end)] {
    using namespace std::chrono_literals;
    LineSplitter splitter;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(shared->fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (auto& line : splitter.feed({buffer, static_cast<std::size_t>(got)})) {
        Json message = Json::parse(line, nullptr, false);
        if (!message.is_object()) continue;
        app.after(0ms, [shared, on_message, message = std::move(message)] {
          if (shared->open) on_message(message);
        });
      }
      if (splitter.broken()) break;
    }
    app.after(0ms, [shared, on_end] {
      // The exchange lets the end be reported once, and not at all after the destructor has
      // cleared `open`.
      if (shared->open.exchange(false)) on_end();
    });
  }).detach();
}

Channel::~Channel() {
  // Cleared before the shutdown, so callbacks already queued find the channel closed and do
  // nothing.
  shared_->open = false;
  ::shutdown(shared_->fd, SHUT_RDWR);  // the reader reads its end
}

bool Channel::send(const Json& message) {
  if (!shared_->open) return false;
  const std::string line = message.dump() + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // A send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE.
    const ssize_t sent = ::send(shared_->fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace qs
