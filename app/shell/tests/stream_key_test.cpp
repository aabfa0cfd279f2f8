// The stream key: how it is made, how it reaches the server's environment, and which documents get it.
#include "stream_key.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "fake_shell.hpp"
#include "ipc_bridge.hpp"

namespace qs {
namespace {

// Follows the key from generation, through the server's environment block, to the reply a document
// receives over IPC. The generator is called twice to compare runs, while the other tests pass
// fixed keys so that exact results can be checked. The tests share no state and can run in any
// order.
TEST(StreamKey, IsSixtyFourHexDigitsAndNewEachRun) {
  const std::string first = make_stream_key(), second = make_stream_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(StreamKey, ReplacesAnInheritedKeyInTheServersEnvironment) {
  // One kept name extends the key's variable and the other is a prefix of it, so only a match on
  // the whole name up to '=' passes. The nullptr ends the array.
  const char* inherited[] = {"HOME=/home/someone", "GAUGEWELL_STREAM_KEY=left-by-a-parent", "GAUGEWELL_STREAM_KEY_OLD=kept",
                             "GAUGEWELL_STREAM=kept", "PATH=/usr/bin", nullptr};
  const struct {
    const char* name;
    std::string value;
    std::vector<std::string> expected;
  } cases[] = {
      {"a key", "abc123",
       {"HOME=/home/someone", "GAUGEWELL_STREAM_KEY_OLD=kept", "GAUGEWELL_STREAM=kept", "PATH=/usr/bin",
        "GAUGEWELL_STREAM_KEY=abc123"}},
      {"no key (the system gave no random bytes)", "",
       {"HOME=/home/someone", "GAUGEWELL_STREAM_KEY_OLD=kept", "GAUGEWELL_STREAM=kept", "PATH=/usr/bin"}},
  };
  for (const auto& c : cases) {
    // Order counts: the new entry comes last, after PATH. An empty value still drops the inherited
    // key but adds no entry.
    EXPECT_EQ(environment_with(inherited, kStreamKeyVariable, c.value), c.expected) << c.name;
  }
  const char* empty[] = {nullptr};
  EXPECT_EQ(environment_with(empty, kStreamKeyVariable, "k"), std::vector<std::string>{"GAUGEWELL_STREAM_KEY=k"});
}

TEST(StreamKey, EveryWindowOfTheApplicationGetsItAndNoOtherOrigin) {
  FakeApp app;
  app.add("main");
  app.add("widget-codex");
  const CommandTable commands{stream_key_command("0f1e2d")};
  auto ask = [&](IpcCaller caller) {
    std::optional<Reply> answer;
    dispatch_ipc(app, commands, default_capability(), caller, Json{{"cmd", "usage_stream_key"}, {"args", Json::object()}},
                 [&](Reply r) { answer = std::move(r); });
    // Throws if no reply has arrived by now, so the dispatch must answer before it returns.
    return answer.value();
  };
  for (const char* label : {"main", "widget-codex"}) {
    const Reply reply = ask({label, std::string(kOrigin)});
    EXPECT_TRUE(reply.ok) << label << ": " << reply.error;
    EXPECT_EQ(reply.value, "0f1e2d") << label;
  }
  // The label is one accepted above, so the origin alone causes the refusal.
  const Reply foreign = ask({"main", "http://127.0.0.1:5173"});
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.value, nullptr);
  // Without a key the documents hear none, and their streams count as anyone's.
  const CommandTable none{stream_key_command("")};
  std::optional<Reply> answer;
  dispatch_ipc(app, none, default_capability(), {"main", std::string(kOrigin)},
               Json{{"cmd", "usage_stream_key"}, {"args", Json::object()}}, [&](Reply r) { answer = std::move(r); });
  // A missing key is a successful null reply, not an error or an empty string.
  EXPECT_TRUE(answer.value().ok);
  EXPECT_EQ(answer.value().value, nullptr);
}

}  // namespace
}  // namespace qs
