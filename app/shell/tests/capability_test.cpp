/*
 * Checks which requests from a page the default capability lets through. A request is judged by
 * three strings, the operation, the window's label and the page's origin, and admits needs all
 * three to fit. Most tests hold two of them at accepted values and vary the third, so a wrong
 * answer points to one rule. The last one looks at the operation list itself.
 */
#include "capability.hpp"

#include <gtest/gtest.h>

#include "config.hpp"

namespace qs {
namespace {

const std::string kOwn(kOrigin);

// Labels are compared by case: either exactly main, or anything that starts with widget-, even
// with nothing after it. Characters such as * and ? in a label are plain text and not a pattern.
TEST(Capability, CoversMainAndWidgetLabelsOnly) {
  const struct {
    const char* label;
    bool admitted;
  } cases[] = {
      {"main", true},           {"widget-", true},     {"widget-codex", true}, {"widget-claude", true},
      {"widget-a*b?[c]", true}, {"widgets-claude", false}, {"Main", false},    {"main2", false},
      {"", false},              {"widget", false},     {"xwidget-codex", false}, {"Widget-codex", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_capability().admits("window|close", c.label, kOwn), c.admitted) << c.label;
  }
}

TEST(Capability, AdmitsTheOperationsTheUiUsesAndRefusesTheRest) {
  const char* admitted[] = {"webview|create_webview_window", "window|get_all_windows", "window|close",
                            "window|show",     "window|set_focus",       "window|start_dragging",
                            "window|toggle_maximize", "event|listen",     "event|unlisten",
                            "window|hide",     "window|set_always_on_top", "window|set_position",
                            "app|version",     "menu|set_as_app_menu",   "tray|set_show_menu_on_left_click"};
  // Near misses are listed beside real operations: another case, a missing area and a trailing
  // space must all fail, so names have to match exactly.
  const char* refused[] = {"window|set_size",  "window|set_title",   "window|set_decorations", "window|minimize",
                           "window|maximize",  "window|center",      "window|destroy",         "window|Close",
                           "close",            "window|close ",      "webview|set_webview_size", ""};
  for (const char* label : {"main", "widget-claude"}) {
    for (const char* operation : admitted) {
      EXPECT_TRUE(default_capability().admits(operation, label, kOwn)) << operation << " for " << label;
    }
    for (const char* operation : refused) {
      EXPECT_FALSE(default_capability().admits(operation, label, kOwn)) << operation << " for " << label;
    }
  }
}

TEST(Capability, OnlyTheOwnOriginIsAdmitted) {
  // The text null is what a browser gives as the origin of a page without a usable one, such as a
  // sandboxed frame.
  for (const char* origin : {"http://127.0.0.1:8000", "https://example.com", "quotasphere://localhost.example",
                             "quotasphere://other", "", "null"}) {
    EXPECT_FALSE(default_capability().admits("window|close", "main", origin)) << origin;
    EXPECT_FALSE(default_capability().is_own_origin(origin)) << origin;
  }
  EXPECT_TRUE(default_capability().is_own_origin(kOwn));
}

TEST(Capability, HoldsOneHundredDistinctOperationsInNineAreas) {
  const auto& operations = default_capability().operations();
  // The exact count makes any added or dropped operation fail here, so a change to the list has to
  // be made in this test too.
  EXPECT_EQ(operations.size(), 100u);
  const std::set<std::string> areas = {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
  for (const auto& operation : operations) {
    const auto bar = operation.find('|');
    ASSERT_NE(bar, std::string::npos) << operation;
    // The area is the text before the bar, so window|close belongs to window.
    EXPECT_TRUE(areas.contains(operation.substr(0, bar))) << operation;
  }
}

}  // namespace
}  // namespace qs
