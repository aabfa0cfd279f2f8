// A small blocking HTTP/1.1 client for the usage server on 127.0.0.1: one bounded GET, and the
// event stream with its Server-Sent Events parser. Every wait has a deadline that a signal or a
// closed output can cut short, and every answer a size past which it counts as broken.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::status {

using Deadline = std::chrono::steady_clock::time_point;

// The server's snapshot is tens of kilobytes; an answer, a line or an event this big is not one.
inline constexpr std::size_t kMaxAnswerBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

enum class WaitResult { Ready, TimedOut, Interrupted, OutputClosed };

// Waits for a descriptor to be readable (or only for time to pass, with fd -1). With a mask,
// signals are let through only during the wait (ppoll), so none is lost between a check of
// the flag the handler sets and the wait; with `output` >= 0, a reader that went away ends the wait.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const sigset_t& wait_mask, int output) : mask_(wait_mask), has_mask_(true), output_(output) {}
  WaitResult wait(int fd, Deadline deadline) const;

 private:
  sigset_t mask_{};
  bool has_mask_ = false;
  int output_ = -1;
};

// The data of each whole Server-Sent Events message, from the stream's bytes as they come. A line
// or an event longer than `limit` bytes makes the stream broken: nothing more comes of it.
class EventStreamParser {
 public:
  explicit EventStreamParser(std::size_t limit = kMaxAnswerBytes) : limit_(limit) {}
  std::vector<std::string> feed(std::string_view bytes);
  bool broken() const { return broken_; }

 private:
  void line(std::string_view text, std::vector<std::string>& events);
  std::size_t limit_;
  std::string pending_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;
  bool broken_ = false;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, timed out, malformed or too big)
  std::string body;
};

// GET `path` on 127.0.0.1:`port` with the Host the server accepts, within the deadline, the
// body at most `limit` bytes. Usable with a budget of a few milliseconds.
HttpAnswer http_request(std::uint16_t port, std::string_view path, Deadline deadline, const Waiter& waiter = {},
                        std::size_t limit = kMaxAnswerBytes);

// The body of GET `path` when the answer is 200 and whole within the deadline and the limit.
std::optional<std::string> http_get(std::uint16_t port, std::string_view path, Deadline deadline,
                                    const Waiter& waiter = {}, std::size_t limit = kMaxAnswerBytes);

// A descriptor read to its end within the deadline; nothing when the wait ends first or the
// bytes pass `limit`.
std::optional<std::string> read_to_end(int fd, Deadline deadline, const Waiter& waiter, std::size_t limit);

enum class StreamOpen { Open, Busy, Failed };

// A stream connection: the head is sent and the answer's status read; the body's bytes follow.
class StreamConnection {
 public:
  StreamConnection() = default;
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  ~StreamConnection();

  // Open once the server answered 200 with an event stream, `body` then holding what came after
  // the head; Busy when it answered 503 (every stream slot taken); else Failed.
  StreamOpen open(std::uint16_t port, std::string_view path, Deadline deadline, const Waiter& waiter, std::string& body);
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace qs::status
