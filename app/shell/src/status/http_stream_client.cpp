/*
 * Speaks just enough HTTP/1.1 to fetch a bounded answer or hold an event stream open on the
 * loopback address. Both paths connect without blocking, send one GET and read the head; what was
 * read past the head stays in the caller's buffer as the start of the body. A plain request then
 * reads to its length or to the end of the connection and closes, while a stream keeps its
 * descriptor for the caller, who waits, reads and feeds the parser. One absolute deadline covers
 * all the steps of a call, so time spent connecting is gone from the reading.
 */
#include "status/http_stream_client.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qs::status {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor comes back still non-blocking, which read_some needs: on a blocking one the read
// itself could wait past the deadline.
int connect_local(std::uint16_t port, Deadline deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd writable{fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past becomes 0, a single check; a negative timeout would make poll wait
    // without end.
    if (::poll(&writable, 1, static_cast<int>(std::max<long long>(left, 0))) == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      // A refused connection also ends the poll, so the socket's pending error tells success from
      // failure.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
    }
  }
  ::close(fd);
  return -1;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE that could
    // end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;  // a fresh connection's buffer takes a request head whole
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads what is there; 0 at the end, -1 on an error or when the wait ends without data.
ssize_t read_some(int fd, std::string& into, Deadline deadline, const Waiter& waiter) {
  // Reads before it waits, so bytes that have already arrived are returned even when the deadline
  // is past.
  for (;;) {
    char buffer[16384];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return got;
    }
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waiter.wait(fd, deadline) != WaitResult::Ready) return -1;
  }
}

// "Connection: close" lets http_request take the end of the connection as the end of a body sent
// without a length.
std::string request(std::uint16_t port, std::string_view path, bool keep_open) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: " + (keep_open ? "text/event-stream" : "application/json") +
         "\r\nUser-Agent: quotasphere-status\r\nConnection: " + (keep_open ? "keep-alive" : "close") + "\r\n\r\n";
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

struct Head {
  int status = 0;
  // Unset differs from 0: with 0 the body is complete at once, unset means reading until the
  // connection ends.
  std::optional<std::size_t> content_length;
  std::string content_type;
};

// Reads until the end of the answer's head; `buffer` keeps the bytes after it.
std::optional<Head> read_head(int fd, std::string& buffer, Deadline deadline, const Waiter& waiter) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || read_some(fd, buffer, deadline, waiter) <= 0) return std::nullopt;
  }
  const std::string head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  Head result;
  // "HTTP/1.1 200" is 12 characters, with the status at 9 to 11; if no digits are there, status
  // stays 0, which callers take as no answer.
  if (!head.starts_with("HTTP/1.") || head.size() < 12) return std::nullopt;
  std::from_chars(head.data() + 9, head.data() + 12, result.status);
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    const std::size_t next = head.find("\r\n", start + 2);
    const std::string field = head.substr(start + 2, next == std::string::npos ? std::string::npos : next - start - 2);
    const std::size_t colon = field.find(':');
    if (colon != std::string::npos) {
      const std::string name = lower(field.substr(0, colon));
      std::string value = field.substr(colon + 1);
      // For a value of blanks alone the search gives npos, and the erase then empties it.
      value.erase(0, value.find_first_not_of(" \t"));
      if (name == "content-length") {
        std::size_t length = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
          result.content_length = length;
        }
      } else if (name == "content-type") {
        result.content_type = lower(value);
      }
    }
    start = next;
  }
  return result;
}

}  // namespace

WaitResult Waiter::wait(int fd, Deadline deadline) const {
  pollfd fds[2];
  nfds_t count = 0;
  if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  if (output_ >= 0) fds[count++] = {output_, 0, 0};  // only POLLERR / POLLHUP: the reader left
  for (;;) {
    // Worked out again on each turn, so a wait resumed after a signal gets just the time that is
    // left.
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int ready = ::ppoll(fds, count, &timeout, has_mask_ ? &mask_ : nullptr);
    if (ready < 0) {
      if (errno == EINTR && !has_mask_) continue;
      return WaitResult::Interrupted;
    }
    if (ready == 0) return WaitResult::TimedOut;
    // The output was added last, so it is at count - 1 whether or not there is an fd. It is tested
    // first: a reader that left outweighs data that is ready.
    if (output_ >= 0 && (fds[count - 1].revents & (POLLERR | POLLHUP))) return WaitResult::OutputClosed;
    // A hang-up or an error counts as Ready too; the caller's next read then reports it.
    if (fd >= 0 && fds[0].revents) return WaitResult::Ready;
  }
}

// State lasts between calls, so a message may be cut anywhere: "data: a\r" and then "\ndata:
// b\n\n" gives one event, "a\nb", the leading "\n" being skipped as the rest of the CRLF.
std::vector<std::string> EventStreamParser::feed(std::string_view bytes) {
  std::vector<std::string> events;
  for (char c : bytes) {
    if (broken_) break;
    if (after_cr_ && c == '\n') {  // the second half of a CRLF
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      line(pending_, events);
      pending_.clear();
    } else if (pending_.size() + data_.size() >= limit_) {
      // The unfinished line and the data gathered so far count together against the limit. Events
      // completed earlier in the same call are still returned.
      broken_ = true;
    } else {
      pending_ += c;
    }
  }
  if (broken_) {
    pending_ = std::string();
    data_ = std::string();
  }
  return events;
}

void EventStreamParser::line(std::string_view text, std::vector<std::string>& events) {
  if (text.empty()) {
    // An empty "data:" line still makes an event, with empty text; a blank line with no data
    // before it makes none.
    if (has_data_) events.push_back(std::move(data_));
    data_.clear();
    has_data_ = false;
    return;
  }
  if (text.starts_with(':')) return;  // a comment: keepalive
  const std::size_t colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // One space at most is dropped: "data:  x" keeps the second.
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field != "data") return;
  if (has_data_) data_ += '\n';
  data_ += value;
  has_data_ = true;
}

HttpAnswer http_request(std::uint16_t port, std::string_view path, Deadline deadline, const Waiter& waiter,
                        std::size_t limit) {
  const int fd = connect_local(port, deadline);
  if (fd < 0) return {};
  HttpAnswer answer;
  std::string buffer;
  if (send_all(fd, request(port, path, false))) {
    const auto head = read_head(fd, buffer, deadline, waiter);
    // Starts positive so the loops below can begin; a body that came whole with the head needs no
    // read at all.
    ssize_t got = 1;
    if (head && head->content_length && *head->content_length <= limit) {
      while (buffer.size() < *head->content_length && got > 0) got = read_some(fd, buffer, deadline, waiter);
      if (buffer.size() >= *head->content_length) {
        buffer.resize(*head->content_length);
        answer = {head->status, std::move(buffer)};
      }
    } else if (head && !head->content_length) {
      // To the end of the connection, which must come before the limit does.
      while (got > 0 && buffer.size() <= limit) got = read_some(fd, buffer, deadline, waiter);
      // Without a length, only a clean end (0) proves the body whole; -1 may be a timeout halfway.
      if (got == 0 && buffer.size() <= limit) answer = {head->status, std::move(buffer)};
    }
  }
  ::close(fd);
  return answer;
}

std::optional<std::string> http_get(std::uint16_t port, std::string_view path, Deadline deadline, const Waiter& waiter,
                                    std::size_t limit) {
  HttpAnswer answer = http_request(port, path, deadline, waiter, limit);
  if (answer.status != 200) return std::nullopt;
  return std::move(answer.body);
}

std::optional<std::string> read_to_end(int fd, Deadline deadline, const Waiter& waiter, std::size_t limit) {
  std::string text;
  ssize_t got;
  while ((got = read_some(fd, text, deadline, waiter)) > 0) {
    if (text.size() > limit) return std::nullopt;
  }
  if (got < 0) return std::nullopt;
  return text;
}

StreamConnection::~StreamConnection() { close(); }

// Resetting fd_ makes a second call harmless, as when the destructor follows an explicit close.
void StreamConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

StreamOpen StreamConnection::open(std::uint16_t port, std::string_view path, Deadline deadline, const Waiter& waiter,
                                  std::string& body) {
  close();
  fd_ = connect_local(port, deadline);
  if (fd_ < 0) return StreamOpen::Failed;
  body.clear();
  const auto head = send_all(fd_, request(port, path, true)) ? read_head(fd_, body, deadline, waiter) : std::nullopt;
  // The caller must parse `body` before waiting on the descriptor: those bytes have left the
  // socket and will not make it readable again.
  if (head && head->status == 200 && head->content_type.starts_with("text/event-stream")) return StreamOpen::Open;
  close();
  return head && head->status == 503 ? StreamOpen::Busy : StreamOpen::Failed;
}

}  // namespace qs::status
