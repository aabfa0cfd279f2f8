// Where `quotasphere status` gets its snapshot: the running usage server on 127.0.0.1, its
// stream, or one run of the server with --once. Small blocking clients with deadlines, whose
// waits a signal or a closed output can cut short.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend_launcher.hpp"

namespace qs::status {

inline constexpr std::uint16_t kServerPort = 8000;

using Deadline = std::chrono::steady_clock::time_point;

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

// The data of each whole Server-Sent Events message, from the stream's bytes as they come.
class EventStreamParser {
 public:
  std::vector<std::string> feed(std::string_view bytes);

 private:
  void line(std::string_view text, std::vector<std::string>& events);
  std::string pending_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;
};

// The answer to GET `path` with the Host the server accepts, when it is 200 within the deadline.
std::optional<std::string> http_get(std::uint16_t port, std::string_view path, Deadline deadline,
                                    const Waiter& waiter = {});

// A stream connection: the head is sent and the answer's status read; the body's bytes follow.
class StreamConnection {
 public:
  StreamConnection() = default;
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  ~StreamConnection();

  // True once the server answered 200 with an event stream; `body` then holds what came after the head.
  bool open(std::uint16_t port, Deadline deadline, const Waiter& waiter, std::string& body);
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// The server's standard output from one run with --once, when it exits within the deadline
// (else it is killed).
std::optional<std::string> run_server_once(const BackendPaths& paths, Deadline deadline, const Waiter& waiter = {});

// Interpreter and script as the application resolves them, to run the server once.
BackendPaths status_backend_paths();

}  // namespace qs::status
