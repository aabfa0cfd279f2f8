// A fake of the window-shell seam for unit tests of the program's hooks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace qs {

// Stands in for a real window by recording what is asked of it in public fields, which tests read
// and also set up beforehand. Most setters keep just the latest value, while scripts and content
// heights are kept as lists in call order and drags and reloads are counted.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool is_visible() const override { return visible; }
  bool has_focus() const override { return focused; }
  // With `hide_ignored` set the window stays visible, so code that must know the outcome has to
  // ask `is_visible` afterwards.
  void hide() override {
    if (!hide_ignored) visible = false;
  }
  void show() override { visible = true; }
  void minimize() override { minimized = true; }
  void set_focus() override { focused = true; }
  // Only notes the request. The window stays in its FakeApp until the test calls `remove`.
  void close() override { closed = true; }
  void set_always_on_top(bool on_top) override { always_on_top = on_top; }
  void set_position(int new_x, int new_y) override {
    x = new_x;
    y = new_y;
  }
  bool start_dragging() override {
    ++drags;
    return true;
  }
  // A window that cannot be resized reports false and keeps its state; otherwise each call flips
  // it, so two calls restore it.
  bool toggle_maximize() override {
    if (!resizable) return false;
    maximized = !maximized;
    return true;
  }
  void set_skip_taskbar(bool skip) override { skip_taskbar = skip; }
  void set_content_height(int height) override { content_heights.push_back(height); }
  ScreenSize work_area() const override { return area; }
  // Stores a copy, as the view may refer to text that is gone after the call.
  void run_script(std::string_view script) override { scripts.emplace_back(script); }
  void reload() override { ++reloads; }

  bool visible = true, focused = false, closed = false, always_on_top = false, maximized = false;
  bool minimized = false;
  bool hide_ignored = false;  // as a window manager may
  bool resizable = true;
  bool skip_taskbar = false;
  std::vector<std::string> scripts;
  std::vector<int> content_heights;
  ScreenSize area{1920, 1040};
  int x = 0, y = 0, drags = 0, reloads = 0;

 private:
  std::string label_;
};

// Nothing happens by itself here: timers and child watches are only stored, and a test runs their
// callbacks when it wants them to fire. There is no clock and no waiting.
class FakeApp : public App {
 public:
  Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  // The pointers are borrowed; the app owns the windows, and removing one leaves its pointer
  // dangling.
  std::vector<Window*> windows() override {
    std::vector<Window*> all;
    for (auto& w : windows_) all.push_back(w.get());
    return all;
  }
  // Returns an error text on failure and nullopt on success. A refused duplicate is not entered in
  // `created`.
  std::optional<std::string> create_window(const WindowOptions& options) override {
    if (window(options.label)) return "a window labelled `" + options.label + "` already exists";
    created.push_back(options);
    windows_.push_back(std::make_unique<FakeWindow>(options.label));
    return std::nullopt;
  }
  ManagedState& state() override { return state_; }
  ScreenSize screen_size() override { return screen; }
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override {
    child_watches.push_back({pid, std::move(on_exit)});
  }
  void after(std::chrono::milliseconds delay, std::function<void()> action) override {
    timers.push_back({delay, std::move(action)});
  }
  void quit() override { ++quits; }
  void notify(const Notification& notification) override { notifications.push_back(notification); }
  void set_tray_status(const TrayStatus& status) override { tray_statuses.push_back(status); }
  void set_tray_menu(const std::vector<TrayMenuItem>& menu) override { tray_menus.push_back(menu); }
  bool on_battery() const override { return battery; }
  bool has_status_area() const override { return status_area; }

  // Destroys the window, so references handed out by `add` must not be used afterwards. An unknown
  // label changes nothing.
  void remove(std::string_view label) {
    std::erase_if(windows_, [label](const auto& w) { return w->label() == label; });
  }
  // Sets up a window without a duplicate check and without an entry in `created`. The reference
  // survives later additions because the vector holds pointers, not the windows themselves.
  FakeWindow& add(std::string label) {
    windows_.push_back(std::make_unique<FakeWindow>(std::move(label)));
    return *windows_.back();
  }

  std::vector<WindowOptions> created;
  ScreenSize screen{3840, 2160};
  struct ChildWatch {
    int pid;
    std::function<void(int)> on_exit;
  };
  std::vector<ChildWatch> child_watches;
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> action;
  };
  std::vector<Timer> timers;
  int quits = 0;
  bool battery = false;
  bool status_area = true;
  std::vector<Notification> notifications;
  std::vector<TrayStatus> tray_statuses;
  std::vector<std::vector<TrayMenuItem>> tray_menus;

 private:
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  ManagedState state_;
};

}  // namespace qs
