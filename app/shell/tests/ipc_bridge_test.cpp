// The IPC bridge with the application's commands, against a fake shell and fake desktop services.
#include "ipc_bridge.hpp"

#include <filesystem>
#include <regex>
#include <set>

#include "command_registry.hpp"
#include "temp_dir.hpp"

#include <map>

#include <gtest/gtest.h>

#include "config.hpp"
#include "fake_shell.hpp"
#include "native_commands.hpp"

namespace qs {
namespace {

// Drives the IPC bridge as a page would: a JSON message with a caller's label and origin goes
// through dispatch_ipc, and the reply is compared with an exact value or error text. Commands such
// as secure_set end in the fake desktop, which records launches and secrets; window operations end
// in the fake application, which records windows. Most refusals are therefore checked twice, by
// the error and by the unchanged record. Further tests cover the limits on new windows, the
// toggle_widget command, and the match between the names the pages call and those the shell
// offers.
class FakeDesktop : public DesktopServices {
 public:
  std::optional<std::string> launch_application(const std::string& name) override {
    // A set error returns before the launch is recorded, so `launched` holds successful launches
    // only.
    if (launch_error) return launch_error;
    launched.push_back(name);
    return std::nullopt;
  }
  void secret_lookup(const std::string& key, std::function<void(std::optional<std::string>)> done) override {
    // Captures copies of the key and the callback, since a held answer runs after this call has
    // returned. The map is searched only when the answer runs, so a lookup sees what an earlier
    // held store has written by then.
    auto answer = [=, this] {
      auto it = secrets.find(key);
      // An unreachable store and a missing key look the same to the caller: both give no value.
      done(!reachable || it == secrets.end() ? std::nullopt : std::optional(it->second));
    };
    hold ? pending.push_back(answer) : answer();
  }
  void secret_store(const std::string& key, const std::string& value,
                    std::function<void(SecretWriteResult)> done) override {
    auto answer = [=, this] {
      // Reachability is tested before refusal, so with both flags set the answer is Unreachable
      // with its message. The map changes only when neither applies.
      if (!reachable) return done({SecretWrite::Unreachable, "Cannot autolaunch D-Bus without X11 $DISPLAY"});
      if (refuse) return done({SecretWrite::Refused, {}});
      secrets[key] = value;
      done({SecretWrite::Stored, {}});
    };
    hold ? pending.push_back(answer) : answer();
  }

  std::optional<std::string> launch_error;
  // Read when an answer runs, not when the call is made, so a test can change them between calls.
  bool reachable = true, refuse = false;
  bool hold = false;  // answers wait in `pending`, as a store with an open prompt would
  // Held answers in the order of the calls; a test finishes them by running each one.
  std::vector<std::function<void()>> pending;
  std::vector<std::string> launched;
  std::map<std::string, std::string> secrets;
};

class IpcBridge : public ::testing::Test {
 protected:
  // Every test starts with one dashboard and one open widget; widget-claude is also the default
  // caller.
  IpcBridge() {
    app_.add("main");
    app_.add("widget-claude");
  }

  // The answer, which must have come at once.
  Reply send(const Json& message, IpcCaller caller = {"widget-claude", std::string(kOrigin)}) {
    std::optional<Reply> answer;
    // The reply must arrive before dispatch_ipc returns. A store command sent while `hold` is set
    // would end in the throw below, so the test of held answers calls dispatch_ipc itself with a
    // callback that outlives the call.
    dispatch_ipc(app_, commands_, default_capability(), caller, message, [&](Reply r) { answer = std::move(r); });
    if (!answer) throw std::logic_error("no answer to " + message.dump());
    return *answer;
  }
  // From a widget, except the store's commands, which only the dashboard may call.
  Reply call(const std::string& cmd, const Json& args, std::optional<IpcCaller> caller = std::nullopt) {
    // The default caller is chosen by the name's prefix alone, so the misspelt "secure_get " also
    // comes from main. A test about permissions passes its caller explicitly.
    const IpcCaller from = caller.value_or(IpcCaller{cmd.starts_with("secure_") ? "main" : "widget-claude", std::string(kOrigin)});
    return send(Json{{"cmd", cmd}, {"args", args}}, from);
  }

  // Static, so that a lambda without captures can use it as a reply callback.
  static void expect_error(const Reply& reply, const std::string& error, const std::string& context = "") {
    EXPECT_FALSE(reply.ok) << context;
    EXPECT_EQ(reply.error, error) << context;
  }
  static void expect_value(const Reply& reply, const Json& value, const std::string& context = "") {
    // The reply's error is printed as well, because a bare failed `ok` would not say why the
    // command was refused.
    EXPECT_TRUE(reply.ok) << context << ": " << reply.error;
    EXPECT_EQ(reply.value, value) << context;
  }

  // The label must belong to a window already in app_, because the pointer is dereferenced without
  // a check.
  FakeWindow& window(std::string_view label) { return *static_cast<FakeWindow*>(app_.window(label)); }

  FakeApp app_;
  FakeDesktop desktop_;
  // Declared after desktop_ because members are built in declaration order and the commands need
  // it. The commands refer to this very object: flags set on desktop_ during a test take effect on
  // the next call.
  CommandTable commands_ = native_commands(desktop_);
};

TEST_F(IpcBridge, MalformedMessagesAreRejected) {
  // Covers values that are no object, a missing or non-string `cmd`, and missing, array or string
  // `args`. Several name secure_get from a widget, which may not call it, and still get the format
  // error, so the shape is checked before permission.
  const Json messages[] = {
      nullptr,
      42,
      "open_provider_app",
      Json::array({"secure_get", {{"key", "k"}}}),
      Json::object(),
      {{"cmd", 7}, {"args", Json::object()}},
      {{"cmd", "secure_get"}},
      {{"cmd", "secure_get"}, {"args", Json::array()}},
      {{"cmd", "window|close"}, {"args", "main"}},
  };
  for (const auto& message : messages) {
    expect_error(send(message), "invalid IPC message: expected an object with a string `cmd` and an object `args`",
                 message.dump());
  }
  // The last message names a real operation, so a bridge that overlooked its bad `args` would have
  // closed the caller's window.
  EXPECT_FALSE(window("widget-claude").closed);
}

TEST_F(IpcBridge, CommandsAreMatchedByExactName) {
  // Differences in case, a trailing space or hyphens for underscores are enough to miss a command.
  // The arguments hold both `key` and `provider`, so a missing argument cannot be the reason for
  // the failure.
  for (const char* name : {"nope", "Secure_get", "secure_get ", "open-provider-app", ""}) {
    expect_error(call(name, {{"key", "k"}, {"provider", "claude"}}), "command " + std::string(name) + " not found");
  }
}

TEST_F(IpcBridge, StringArgumentsAreCheckedBeforeTheCommandRuns) {
  // A missing argument, a null, a number and an array all give the same error, which names the
  // argument and the command. Nothing is converted: the number 12 does not become the string "12".
  const struct {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"secure_set", {{"key", "token"}}, "invalid args `value` for command `secure_set`: expected a string"},
      {"secure_set", {{"key", "token"}, {"value", 12}}, "invalid args `value` for command `secure_set`: expected a string"},
      {"secure_set", {{"value", "v"}}, "invalid args `key` for command `secure_set`: expected a string"},
      {"secure_get", {{"key", nullptr}}, "invalid args `key` for command `secure_get`: expected a string"},
      {"open_provider_app", {{"provider", Json::array({"claude"})}},
       "invalid args `provider` for command `open_provider_app`: expected a string"},
      {"open_provider_app", Json::object(), "invalid args `provider` for command `open_provider_app`: expected a string"},
  };
  for (const auto& c : cases) expect_error(call(c.cmd, c.args), c.error, c.args.dump());
  // An empty record shows that the checks ran before the desktop was reached, also where `key` was
  // good and only `value` was bad.
  EXPECT_TRUE(desktop_.secrets.empty());
  EXPECT_TRUE(desktop_.launched.empty());
}

TEST_F(IpcBridge, OpenProviderAppOpensTheProvidersApplication) {
  for (const char* provider : {"claude", "codex", "antigravity"}) {
    expect_value(call("open_provider_app", {{"provider", provider}}), nullptr, provider);
  }
  EXPECT_EQ(desktop_.launched, (std::vector<std::string>{"Claude", "Codex", "Antigravity"}));

  // Only the exact lower-case identifiers count. The application's own name "Claude" is refused as
  // a provider, and spaces are not trimmed.
  for (const char* provider : {"Claude", " claude", "claude ", "gemini", ""}) {
    expect_error(call("open_provider_app", {{"provider", provider}}), "unknown provider: " + std::string(provider));
  }
  // The desktop's message is passed on behind a prefix with the application's name, Codex, not the
  // provider's identifier.
  desktop_.launch_error = "Failed to execute child process “codex” (No such file or directory)";
  expect_error(call("open_provider_app", {{"provider", "codex"}}),
               "failed to open Codex: Failed to execute child process “codex” (No such file or directory)");
  // Still the three launches from the first loop; neither the unknown providers nor the failed
  // launch added one.
  EXPECT_EQ(desktop_.launched.size(), 3u);
}

TEST_F(IpcBridge, SecureGetTrimsUnicodeWhiteSpaceAndNeverRejects) {
  // White space goes from both ends only, so "inner  space" keeps its two blanks. Text that is
  // empty after trimming, or that is not valid UTF-8, reads as null, just like a key that was
  // never set.
  const struct {
    std::string stored;
    Json expected;
  } cases[] = {
      {"sk-123", "sk-123"},
      {"  sk-123 \n", "sk-123"},
      {"\r\n\tinner  space\t\n", "inner  space"},
      {"\u00a0\u3000\u2028token\u0085\u200a\u000b", "token"},
      {"\u200btoken", "\u200btoken"},  // a zero-width space is not white space
      {"n\u00e4me", "n\u00e4me"},
      {" \n\t\u3000", nullptr},
      {"", nullptr},
      {"ok\xff", nullptr},        // not UTF-8
      {"\xc0\xa0 x", nullptr},    // an overlong form
      {"\xed\xa0\x80", nullptr},  // a surrogate
  };
  for (const auto& c : cases) {
    desktop_.secrets["k"] = c.stored;
    // The stored bytes serve as the failure message. Some are not valid UTF-8, on which a plain
    // dump would throw, so the bad bytes are replaced in the printed text.
    expect_value(call("secure_get", {{"key", "k"}}), c.expected, Json(c.stored).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  expect_value(call("secure_get", {{"key", "never-set"}}), nullptr);
  // The key still exists in the map here, so the null comes from the unreachable store. A read
  // hides that failure, while secure_set reports it.
  desktop_.reachable = false;
  expect_value(call("secure_get", {{"key", "k"}}), nullptr);
}

TEST_F(IpcBridge, SecureSetStoresReplacesAndReportsFailures) {
  expect_value(call("secure_set", {{"key", "token"}, {"value", "first"}}), nullptr);
  expect_value(call("secure_set", {{"key", "token"}, {"value", "second"}}), nullptr);
  expect_value(call("secure_get", {{"key", "token"}}), "second");

  // A refusal carries no text of its own and gets the fixed message; an unreachable store supplies
  // its own, which is passed on unchanged.
  desktop_.refuse = true;
  expect_error(call("secure_set", {{"key", "token"}, {"value", "third"}}), "keychain write failed");
  // `refuse` is still set, but the fake tests reachability first, so this call gets the
  // connection's message.
  desktop_.reachable = false;
  expect_error(call("secure_set", {{"key", "token"}, {"value", "third"}}),
               "Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(desktop_.secrets["token"], "second");
}

TEST_F(IpcBridge, OnlyTheDashboardMayUseTheStore) {
  desktop_.secrets["k"] = "secret";
  // Near misses of "main": the label is compared whole and with its case, so neither a suffix nor
  // a trailing space gets through.
  for (const char* label : {"widget-claude", "widgets-main", "Main", "main "}) {
    const IpcCaller widget{label, std::string(kOrigin)};
    expect_error(call("secure_get", {{"key", "k"}}, widget),
                 "command secure_get not allowed for window `" + std::string(label) + "`");
    expect_error(call("secure_set", {{"key", "k"}, {"value", "v"}}, widget),
                 "command secure_set not allowed for window `" + std::string(label) + "`");
  }
  // The same value as before the loop: no refused secure_set reached the store with its "v".
  EXPECT_EQ(desktop_.secrets["k"], "secret");
}

TEST_F(IpcBridge, TheStoreAnswersWhenItHasFinishedAndTheLoopGoesOnMeanwhile) {
  // Both store calls now queue their answers, so the two callbacks stay uncalled until the test
  // runs the queue.
  desktop_.hold = true;
  std::vector<Reply> answers;
  const auto collect = [&answers](Reply reply) { answers.push_back(std::move(reply)); };
  const IpcCaller dashboard{"main", std::string(kOrigin)};
  dispatch_ipc(app_, commands_, default_capability(), dashboard,
               {{"cmd", "secure_set"}, {"args", {{"key", "k"}, {"value", " v "}}}}, collect);
  dispatch_ipc(app_, commands_, default_capability(), dashboard, {{"cmd", "secure_get"}, {"args", {{"key", "k"}}}},
               collect);
  EXPECT_TRUE(answers.empty()) << "nothing is answered before the store has";
  // Other messages are answered meanwhile.
  expect_value(call("window|get_all_windows", Json::object()), Json({"main", "widget-claude"}));

  // Run in order, the first answer stores " v " and the second then finds it. The expected "v"
  // shows that the value is stored as given and trimmed on reading.
  for (auto& finish : desktop_.pending) finish();
  ASSERT_EQ(answers.size(), 2u);
  expect_value(answers[0], nullptr);
  expect_value(answers[1], "v");
}

TEST_F(IpcBridge, DocumentsOfAnotherOriginCanCallNothing) {
  // The label is main, which may use the store, so only the origin can be the reason for these
  // refusals. Application commands and window operations are held to the same rule.
  const IpcCaller foreign{"main", "https://example.com"};
  expect_error(call("secure_set", {{"key", "k"}, {"value", "v"}}, foreign),
               "command secure_set not allowed from origin `https://example.com`");
  expect_error(call("open_provider_app", {{"provider", "claude"}}, foreign),
               "command open_provider_app not allowed from origin `https://example.com`");
  expect_error(call("window|close", Json::object(), foreign),
               "command window|close not allowed from origin `https://example.com`");
  EXPECT_TRUE(desktop_.secrets.empty());
  EXPECT_TRUE(desktop_.launched.empty());
  EXPECT_FALSE(window("main").closed);
}

TEST_F(IpcBridge, WindowOperationsAreCheckedAgainstTheCapability) {
  expect_error(call("window|set_size", {{"width", 10}, {"height", 10}}),
               "operation window|set_size not allowed for window `widget-claude`");
  // The window really exists, so the refusal comes from the capability and not from a failed
  // lookup. The extra "s" is enough to fall outside widget-*.
  app_.add("widgets-claude");
  expect_error(call("window|close", Json::object(), IpcCaller{"widgets-claude", std::string(kOrigin)}),
               "operation window|close not allowed for window `widgets-claude`");
  EXPECT_FALSE(window("widgets-claude").closed);
  // The application's commands stand outside the capability.
  expect_value(call("open_provider_app", {{"provider", "claude"}}, IpcCaller{"widgets-claude", std::string(kOrigin)}),
               nullptr);
}

TEST_F(IpcBridge, WindowOperationsActOnTheCallerOrTheNamedWindow) {
  // Without a `label` argument the operation acts on the caller's own window; with one it acts on
  // the window named.
  expect_value(call("window|start_dragging", Json::object()), nullptr);
  EXPECT_EQ(window("widget-claude").drags, 1);

  // A widget brings the dashboard back, then closes itself.
  expect_value(call("window|show", {{"label", "main"}}), nullptr);
  expect_value(call("window|set_focus", {{"label", "main"}}), nullptr);
  EXPECT_TRUE(window("main").focused);
  // The fake only notes the closing and keeps the window, so widget-claude can go on as caller and
  // target below.
  expect_value(call("window|close", Json::object()), nullptr);
  EXPECT_TRUE(window("widget-claude").closed);
  EXPECT_FALSE(window("main").closed);

  expect_value(call("window|set_always_on_top", {{"value", true}}), nullptr);
  EXPECT_TRUE(window("widget-claude").always_on_top);
  // Positions arrive as JSON numbers and end as whole pixels: 62.4 becomes 62.
  expect_value(call("window|set_position", {{"x", 40}, {"y", 62.4}}), nullptr);
  EXPECT_EQ(window("widget-claude").x, 40);
  EXPECT_EQ(window("widget-claude").y, 62);
  expect_value(call("window|toggle_maximize", {{"label", "main"}}), nullptr);
  EXPECT_TRUE(window("main").maximized);

  // A window that cannot be resized makes the fake decline to maximize, which must come back as an
  // error and not as a silent success.
  window("main").resizable = false;
  expect_error(call("window|toggle_maximize", {{"label", "main"}}), "window|toggle_maximize failed for window `main`");
  expect_error(call("window|show", {{"label", "widget-codex"}}), "window `widget-codex` not found");
  // An empty label counts as a name that is not found; it does not fall back to the caller's
  // window.
  expect_error(call("window|show", {{"label", ""}}), "window `` not found");
}

TEST_F(IpcBridge, WindowOperationArgumentsAreChecked) {
  // Booleans are not guessed from strings such as "yes". A coordinate must also fit the range of a
  // pixel position: 1e12 is far beyond a 32-bit integer and is reported as if it were no number.
  const struct {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"window|close", {{"label", 3}}, "invalid args `label` for command `window|close`: expected a string"},
      {"window|set_always_on_top", Json::object(),
       "invalid args `value` for command `window|set_always_on_top`: expected a boolean"},
      {"window|set_always_on_top", {{"value", "yes"}},
       "invalid args `value` for command `window|set_always_on_top`: expected a boolean"},
      {"window|set_position", {{"x", 1}}, "invalid args `y` for command `window|set_position`: expected a number"},
      {"window|set_position", {{"x", 1e12}, {"y", 0}},
       "invalid args `x` for command `window|set_position`: expected a number"},
  };
  for (const auto& c : cases) expect_error(call(c.cmd, c.args), c.error, c.args.dump());
  const auto& widget = window("widget-claude");
  EXPECT_FALSE(widget.closed);
  EXPECT_FALSE(widget.always_on_top);
  // The case with only `x` would show here if the position were applied before `y` had been
  // checked.
  EXPECT_EQ(widget.x, 0);
}

TEST_F(IpcBridge, RoutineOperationsAndUnsupportedOnes) {
  app_.add("widget-codex");
  expect_value(call("window|get_all_windows", Json::object()), Json({"main", "widget-claude", "widget-codex"}));
  // Listening and its undoing succeed with null, so page code that registers handlers as a matter
  // of routine does not fail.
  expect_value(call("event|listen", {{"event", "error"}, {"handler", 3}}), nullptr);
  expect_value(call("event|unlisten", {{"event", "error"}, {"eventId", 3}}), nullptr);
  // A name with a bar gets this error, unlike a plain unknown name, which reads "command … not
  // found".
  for (const char* operation : {"window|scale_factor", "app|version", "webview|toggle_web_inspector"}) {
    expect_error(call(operation, Json::object()),
                 "operation " + std::string(operation) + " is not offered by this shell");
  }
}

TEST_F(IpcBridge, CreateWebviewWindowTakesTheWidgetOptions) {
  // The page's names are in camel case, so alwaysOnTop must arrive as always_on_top and
  // skipTaskbar as skip_taskbar. Each option is given a value and read back below.
  const Json args = {{"label", "widget-codex"}, {"url", "widget.html?orb=codex"}, {"width", 240}, {"height", 300},
                     {"x", 3034},           {"y", 262},                       {"decorations", false},
                     {"transparent", true}, {"alwaysOnTop", true},
                     {"skipTaskbar", true}, {"focus", false},                 {"center", false}};
  expect_value(call("webview|create_webview_window", args, IpcCaller{"main", std::string(kOrigin)}), nullptr);
  // An assertion that stops the test, since the next line takes the first element.
  ASSERT_EQ(app_.created.size(), 1u);
  const auto& options = app_.created[0];
  EXPECT_EQ(options.label, "widget-codex");
  EXPECT_EQ(options.url, "widget.html?orb=codex");
  EXPECT_EQ(options.width, 240);
  EXPECT_EQ(options.height, 300);
  EXPECT_EQ(options.x, 3034);
  EXPECT_EQ(options.y, 262);
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.transparent);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_TRUE(options.skip_taskbar);
  EXPECT_FALSE(options.focus);
  EXPECT_FALSE(options.center);
}

TEST_F(IpcBridge, CreateWebviewWindowRefusesADuplicateOrBadOptions) {
  // Each call has one flaw. A number in quotes, a height of 0 and a 1 in place of true are errors;
  // none is converted or replaced by a default.
  expect_error(call("webview|create_webview_window", {{"label", "widget-claude"}, {"url", "widget.html"}}),
               "a window labelled `widget-claude` already exists");
  expect_error(call("webview|create_webview_window", {{"url", "widget.html"}}),
               "invalid args `label` for command `webview|create_webview_window`: expected a string");
  expect_error(call("webview|create_webview_window", {{"label", "widget-x"}, {"width", "240"}}),
               "invalid args `width` for command `webview|create_webview_window`: expected a number");
  expect_error(call("webview|create_webview_window", {{"label", "widget-x"}, {"height", 0}}),
               "invalid args `height` for command `webview|create_webview_window`: expected a positive number");
  expect_error(call("webview|create_webview_window", {{"label", "widget-x"}, {"transparent", 1}}),
               "invalid args `transparent` for command `webview|create_webview_window`: expected a boolean");
  EXPECT_TRUE(app_.created.empty());
}

TEST(WindowRequest, OnlyOwnDocumentsPatternLabelsAndSizesWithinTheScreen) {
  const ScreenSize screen{1920, 1080};
  const std::string label_error = "window label not allowed: expected 1 to 64 printable characters matching main or widget-*";
  const std::string url_error = "window url not allowed: only documents of quotasphere://localhost may be opened";
  // No error means the request is allowed. Each refused row breaks a single rule, so the expected
  // text shows which check caught it. The label limit is tried on both sides: "widget-" has 7
  // characters, so 57 more make 64 and pass, while 58 make 65 and fail. A size equal to the screen
  // passes, and one pixel more in height, 1081, fails.
  const struct {
    std::string label, url;
    int width, height;
    std::optional<std::string> error;
  } cases[] = {
      {"widget-claude", "widget.html?orb=claude", 240, 300, std::nullopt},
      {"widget-", "/widget.html", 240, 300, std::nullopt},
      {"main", "", 1920, 1080, std::nullopt},
      {"widget-x", "quotasphere://localhost/widget.html", 240, 300, std::nullopt},
      {"widget-x", "quotasphere://localhost", 240, 300, std::nullopt},
      {"widget-x", "index.html#a:b", 240, 300, std::nullopt},
      {"widget-" + std::string(57, 'a'), "widget.html", 240, 300, std::nullopt},
      {"widget-" + std::string(58, 'a'), "widget.html", 240, 300, label_error},
      {std::string("widget-\0x", 9), "widget.html", 240, 300, label_error},
      {"widget-a b", "widget.html", 240, 300, label_error},
      {"widget-Ã¤", "widget.html", 240, 300, label_error},
      {"", "widget.html", 240, 300, label_error},
      {"other", "widget.html", 240, 300, label_error},
      {"widget-x", "http://127.0.0.1:9/", 240, 300, url_error},
      {"widget-x", "file:///etc/hostname", 240, 300, url_error},
      {"widget-x", "//evil.example/x", 240, 300, url_error},
      {"widget-x", "javascript:alert(1)", 240, 300, url_error},
      {"widget-x", "quotasphere://localhost.evil/x", 240, 300, url_error},
      {"widget-x", "quotasphere://other/widget.html", 240, 300, url_error},
      {"widget-x", "widget.html", 16000, 300, "window size 16000x300 is larger than the screen (1920x1080)"},
      {"widget-x", "widget.html", 240, 1081, "window size 240x1081 is larger than the screen (1920x1080)"},
  };
  // The label is copied as a std::string with its full length, so the row with a NUL character
  // keeps what follows it. A plain character pointer would end at the NUL and leave the valid
  // label "widget-".
  for (const auto& c : cases) {
    WindowOptions options;
    options.label = c.label;
    options.url = c.url;
    options.width = c.width;
    options.height = c.height;
    EXPECT_EQ(window_request_error(options, default_capability(), screen), c.error) << c.label << " " << c.url;
  }
}

TEST_F(IpcBridge, CreateWebviewWindowRefusesWhatIsNotAllowedAndCreatesNothing) {
  const IpcCaller dashboard{"main", std::string(kOrigin)};
  // The same rules reached through a message. Only the failure is checked, as the exact texts are
  // compared in the test of window_request_error. The second label is given its length, 8, to keep
  // the NUL at its end.
  for (const Json& args : {Json{{"label", "widget-x"}, {"url", "http://127.0.0.1:9/"}},
                           Json{{"label", std::string("widget-\0", 8)}, {"url", "widget.html"}},
                           Json{{"label", "widget-x"}, {"width", 16000}, {"height", 16000}}}) {
    EXPECT_FALSE(call("webview|create_webview_window", args, dashboard).ok) << args.dump();
  }
  EXPECT_TRUE(app_.created.empty());
}

TEST_F(IpcBridge, CreateWebviewWindowPassesOnTheShellsOwnError) {
  // Stands in for a shell whose window creation fails after the request has passed every check.
  // The message gives just a label, so the other options may be left out.
  struct NoDisplayApp : FakeApp {
    std::optional<std::string> create_window(const WindowOptions&) override { return "the display is gone"; }
  } app;
  dispatch_ipc(app, commands_, default_capability(), {"main", std::string(kOrigin)},
               {{"cmd", "webview|create_webview_window"}, {"args", {{"label", "widget-codex"}}}},
               [](const Reply& reply) { expect_error(reply, "the display is gone"); });
}

TEST(IpcReply, HasTheShapeTheUiExpects) {
  // The key that is present tells success from failure: a success without a value still has `ok`,
  // holding null.
  EXPECT_EQ(reply_message(Reply::success()), Json::parse(R"({"ok": null})"));
  EXPECT_EQ(reply_message(Reply::success("v")), Json::parse(R"({"ok": "v"})"));
  EXPECT_EQ(reply_message(Reply::failure("no")), Json::parse(R"({"error": "no"})"));
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

class ToggleWidget : public IpcBridge {
 protected:
  // The base fixture has already filled commands_, so the new command joins the others and is
  // found through the same dispatch.
  ToggleWidget() { commands_.push_back(toggle_widget_command(default_capability())); }
  // The caller is always passed on, because `call` would otherwise send this name from
  // widget-claude, which may not use it.
  Reply toggle(const Json& args, const std::string& from = "main") {
    return call("toggle_widget", args, IpcCaller{from, std::string(kOrigin)});
  }
};

TEST_F(ToggleWidget, OpensAClosedWidgetAndClosesAnOpenOne) {
  const Json codex = {{"label", "widget-codex"}, {"url", "widget.html?orb=codex"}, {"width", 240}, {"height", 300}};
  expect_value(toggle(codex), "opened");
  ASSERT_EQ(app_.created.size(), 1u);
  EXPECT_EQ(app_.created[0].url, "widget.html?orb=codex");
  EXPECT_EQ(app_.created[0].width, 240);

  // widget-claude is open from the fixture's start, so its label alone is enough to close it; no
  // address or size is needed.
  expect_value(toggle({{"label", "widget-claude"}}), "closed");
  EXPECT_TRUE(window("widget-claude").closed);
  EXPECT_EQ(app_.created.size(), 1u) << "nothing new made for an open widget";
}

TEST_F(ToggleWidget, AnErrorReadsAsOneAndClosesNothing) {
  // Smaller than the 240x300 of the first case, which therefore fails on width and height alike.
  app_.screen = {200, 200};
  const struct {
    const char* what;
    Json args;
    std::string from;
    std::string error;
  } cases[] = {
      {"a widget larger than the screen", {{"label", "widget-codex"}, {"width", 240}, {"height", 300}}, "main",
       "window size 240x300 is larger than the screen (200x200)"},
      {"a document not the application's", {{"label", "widget-codex"}, {"url", "https://example.com/"}}, "main",
       "window url not allowed: only documents of " + std::string(kOrigin) + " may be opened"},
      {"a window that is no widget", {{"label", "main"}}, "main",
       "toggle_widget opens and closes widgets only: `widget-*`"},
      {"an argument of the wrong type", {{"label", "widget-codex"}, {"focus", 1}}, "main",
       "invalid args `focus` for command `toggle_widget`: expected a boolean"},
      {"a widget asking", {{"label", "widget-codex"}}, "widget-claude",
       "command toggle_widget not allowed for window `widget-claude`"},
  };
  // The checks are repeated after each case, so a window opened or closed by mistake is reported
  // with the case that did it.
  for (const auto& c : cases) {
    expect_error(toggle(c.args, c.from), c.error, c.what);
    EXPECT_TRUE(app_.created.empty()) << c.what;
    EXPECT_FALSE(window("widget-claude").closed) << c.what;
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// The command names the pages' own code calls (tests aside): `invoke('…'`, the desktop effects'
// `send('…'`, the window API's `#call('…'`, and every window-shell operation named in a string.
std::set<std::string> names_the_pages_call() {
  // Allows a type argument and line breaks before the name: invoke<string>('toggle_widget' yields
  // toggle_widget. Only single-quoted names of lower-case letters, underscores and bars are found,
  // so a name put together at run time is not.
  const std::regex call(R"((?:invoke|send|#call)(?:<[^>()]*>)?\(\s*'([a-z_|]+)')");
  // Finds an operation wherever its quoted name stands, for instance in a table or a constant,
  // even if no call is next to it.
  const std::regex operation(R"('((?:window|webview|event|app)\|[a-z_]+)')");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QS_UI_SOURCE_DIR)) {
    const std::string path = entry.path().string();
    // The text ".test." is looked for in the whole path, so names used only by the pages' tests do
    // not count as calls.
    if (!entry.is_regular_file() || path.find(".test.") != std::string::npos) continue;
    if (!path.ends_with(".ts") && !path.ends_with(".tsx")) continue;
    const std::string text = read_file(entry.path());
    for (const auto* pattern : {&call, &operation}) {
      // Group 1 is the name without its quotes. The iterators point into `text`, which must stay
      // alive and unchanged during the loop; the set drops repeated names.
      for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it) names.insert((*it)[1]);
    }
  }
  return names;
}

TEST(CommandRegistry, OffersWhatThePagesCallAndNothingTheyDoNot) {
  FakeDesktop desktop;
  // Only the names in the table are read below; the test runs none of the commands.
  const CommandTable registry = command_registry(desktop, {}, "/nonexistent/accounts.toml", "/nonexistent/preferences.json", "key",
                                                   default_capability());
  std::set<std::string> commands;
  // Inserting a name a second time reports false, so this loop collects the names and finds
  // duplicates at once.
  for (const auto& command : registry) EXPECT_TRUE(commands.insert(command.name).second) << command.name << " twice";
  const auto& operations = offered_shell_operations();

  const std::set<std::string> called = names_the_pages_call();
  // Two names known to be called prove that the scan worked. With an empty result the loop below
  // would have nothing to check and would pass.
  ASSERT_TRUE(called.contains("toggle_widget") && called.contains("window|close")) << "the pages' calls were not found";
  for (const auto& name : called) {
    // The bar decides where to look: window|close must be among the shell operations,
    // toggle_widget among the commands.
    const bool offered = name.find('|') == std::string::npos
                             ? commands.contains(name)
                             : std::ranges::find(operations, name) != operations.end();
    EXPECT_TRUE(offered) << "the pages call " << name << ", which the shell does not offer";
  }
  // The keychain's commands wait for settings that keep a secret; no page raises an alert since the
  // shell shows the server's notices itself, and `notify` stays while the end-to-end notification
  // tests drive the notifier through it. Every other command has a caller.
  const std::set<std::string> without_caller = {"secure_get", "secure_set", "notify"};
  for (const auto& name : commands) {
    // Exactly one of the two must hold. A command without a caller must be listed above, and a
    // listed one must leave the list as soon as a page calls it.
    EXPECT_NE(called.contains(name), without_caller.contains(name)) << name;
  }
  // Every operation offered is one the capability admits.
  for (const auto& name : operations) EXPECT_TRUE(default_capability().admits(name, "main", std::string(kOrigin))) << name;
}

}  // namespace
}  // namespace qs
