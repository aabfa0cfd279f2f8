#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "fake_http_server.hpp"
#include "status/http_stream_client.hpp"

namespace qs::status {
namespace {

using namespace std::chrono_literals;

bool send_text(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Sends `head`, then `chunk` again and again until the client hangs up.
std::function<void(int)> endless(std::string head, std::string chunk) {
  return [head, chunk](int fd) {
    if (!send_text(fd, head)) return;
    while (send_text(fd, chunk)) {
    }
  };
}

std::function<void(int)> answer(std::string text) {
  return [text](int fd) { send_text(fd, text); };
}

Deadline soon() { return std::chrono::steady_clock::now() + 3s; }

TEST(HttpStreamClient, OneGetWithinItsDeadlineAndSize) {
  const std::string body = R"({"server":{"name":"quotasphere-usage-server"}})";
  FakeServer whole(answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nContent-Type: application/json\r\n\r\n" + body));
  EXPECT_EQ(http_get(whole.port(), "/api/snapshot", soon()), body);

  FakeServer unlimited(answer("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body));
  EXPECT_EQ(http_get(unlimited.port(), "/api/snapshot", soon()), body);  // to the end of the connection

  FakeServer busy(answer("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy"));
  const HttpAnswer refused = http_request(busy.port(), "/api/snapshot", soon());
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "busy");
  EXPECT_FALSE(http_get(busy.port(), "/api/snapshot", soon()));

  // A body that never ends, or says it is bigger than any snapshot: no answer, and no waiting for it.
  FakeServer flood(endless("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", std::string(65536, 'x')));
  EXPECT_EQ(http_request(flood.port(), "/api/snapshot", soon(), {}, 1 << 20).status, 0);
  FakeServer huge(endless("HTTP/1.1 200 OK\r\nContent-Length: 9999999999\r\n\r\n", std::string(65536, 'x')));
  EXPECT_EQ(http_request(huge.port(), "/api/snapshot", soon()).status, 0);
  FakeServer head_only(endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'y') + "\r\n"));
  EXPECT_EQ(http_request(head_only.port(), "/api/snapshot", soon()).status, 0);

  // A server that takes the connection and says nothing until the client leaves: the deadline ends it.
  FakeServer silent([](int fd) {
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http_request(silent.port(), "/api/snapshot", start + 50ms).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpStreamClient, StreamOpensOnlyAsAnEventStream) {
  const struct {
    const char* head;
    StreamOpen expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n", StreamOpen::Open},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", StreamOpen::Busy},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}", StreamOpen::Failed},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", StreamOpen::Failed},
      {"garbage\r\n\r\n", StreamOpen::Failed},
  };
  for (const auto& c : cases) {
    FakeServer server(answer(c.head));
    StreamConnection stream;
    std::string body;
    EXPECT_EQ(stream.open(server.port(), "/api/stream", soon(), {}, body), c.expected) << c.head;
    EXPECT_EQ(stream.fd() >= 0, c.expected == StreamOpen::Open);
    if (c.expected == StreamOpen::Open) {
      EXPECT_EQ(body, "data: 1\n\n");
    }
  }
}

TEST(HttpStreamClient, EventParserIsBoundedByLineAndEvent) {
  // A line that never ends, and data lines that never close their event: broken once past the
  // limit, and holding no more than it.
  const struct {
    std::string bytes;
    std::vector<std::string> events;
    bool broken;
  } cases[] = {
      {"data: 0123456789\n\n", {"0123456789"}, false},
      {"data: 0123456789abcdef", {}, true},
      {"data: 0123\ndata: 4567\ndata: 89ab\n", {}, true},
      {"data: ok\n\n: " + std::string(40, 'k'), {"ok"}, true},
      {": 0123456789\n: 0123456789\n: 0123456789\ndata: x\n\n", {"x"}, false},  // keepalives are no event
  };
  for (const auto& c : cases) {
    EventStreamParser parser(16);
    EXPECT_EQ(parser.feed(c.bytes), c.events) << c.bytes;
    EXPECT_EQ(parser.broken(), c.broken) << c.bytes;
    if (c.broken) {
      EXPECT_TRUE(parser.feed("\n\ndata: later\n\n").empty());
    }
  }
}

}  // namespace
}  // namespace qs::status
