// What the shell tells a page of its window and of the machine, against a fake shell.
#include <gtest/gtest.h>

#include "attention.hpp"
#include "fake_shell.hpp"

namespace qs {
namespace {

// The word handed to the page by one script of attention_script's shape.
Json word_of(const std::string& script) {
  // The script is matched as exact text, down to the spaces. What is left between head and tail
  // must parse as JSON on its own, so `detail: {"focused":true} }));` yields `{"focused":true}`.
  const std::string head = R"(window.dispatchEvent(new CustomEvent("quotasphere:attention", { detail: )";
  const std::string tail = " }));";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  return Json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

// Each change is sent as a word with a single key. A page therefore has to keep the values it
// heard earlier and merge the new one in.
TEST(Attention, EachWindowEventTellsThePageWhatChanged) {
  struct Case {
    WindowEvent event;
    Json word;
  };
  for (const auto& [event, word] : {
           Case{window_event::FocusChanged{true}, {{"focused", true}}},
           Case{window_event::FocusChanged{false}, {{"focused", false}}},
           Case{window_event::VisibilityChanged{true}, {{"shown", true}}},
           Case{window_event::VisibilityChanged{false}, {{"shown", false}}},
       }) {
    // A fresh app per case keeps the expected script count at one.
    FakeApp app;
    FakeWindow& window = app.add("main");
    attention_policy(app, window, event);
    ASSERT_EQ(window.scripts.size(), 1u);
    EXPECT_EQ(word_of(window.scripts[0]), word);
  }
}

// A new document has heard none of the earlier events, so loading sends the whole state at once.
// The window's own fields supply focus and visibility, and the app supplies the battery state.
TEST(Attention, ALoadedDocumentHearsAllOfIt) {
  FakeApp app;
  app.battery = true;
  FakeWindow& window = app.add("widget-claude");
  window.focused = false;
  window.visible = true;
  attention_policy(app, window, window_event::Loaded{});
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(word_of(window.scripts[0]), (Json{{"focused", false}, {"shown", true}, {"onBattery", true}}));
}

TEST(Attention, OtherEventsSayNothing) {
  FakeApp app;
  FakeWindow& window = app.add("main");
  for (const WindowEvent& event : {WindowEvent{window_event::CloseRequested{}}, WindowEvent{window_event::Destroyed{}},
                                   WindowEvent{window_event::ContentEnded{}}})
    attention_policy(app, window, event);
  EXPECT_TRUE(window.scripts.empty());
}

// The power source belongs to the machine and not to one window, so each window gets the same
// word, with no focus or visibility in it.
TEST(Attention, ThePowerSourceReachesEveryWindow) {
  FakeApp app;
  FakeWindow& main = app.add("main");
  FakeWindow& widget = app.add("widget-codex");
  tell_power_source(app, true);
  for (FakeWindow* window : {&main, &widget}) {
    ASSERT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(word_of(window->scripts[0]), (Json{{"onBattery", true}}));
  }
}

}  // namespace
}  // namespace qs
