// A window of the GTK backend: a GTK window holding one WebKit view, built from
// the window options, with the floating window buttons of an overlay title bar.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/gtk/answer_watch.hpp"
#include "platform/shell.hpp"

namespace qs::gtk {

class GtkShellWindow;

// What a window needs from the application that owns it.
class WindowHost {
 public:
  virtual WebKitWebContext* web_context() const = 0;
  virtual bool automation() const = 0;
  // Where a window address without a scheme points.
  virtual const std::string& origin() const = 0;
  // The script message handler the documents post IPC messages to.
  virtual const std::string& ipc_handler() const = 0;
  virtual ButtonsMargin window_buttons_margin() const = 0;
  // No GPU renders the pages: compositing is done in software, at a cost.
  virtual bool software_rendering() const = 0;
  virtual void deliver_window_event(Window& window, WindowEvent& event) = 0;
  // Answers through `reply`, now or later.
  virtual void answer_ipc(Window& caller, std::string_view origin, const Json& message,
                          std::function<void(Json)> reply) = 0;
  virtual Navigation navigation(std::string_view uri) = 0;
  // The window has been destroyed: drop it, and end the loop after the last one.
  virtual void forget(GtkShellWindow* window) = 0;

 protected:
  ~WindowHost() = default;
};

// Loads the style of the window buttons and of transparent windows for the whole screen.
void install_window_style();

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(WindowHost& host, const WindowOptions& options, WebKitWebView* related);
  ~GtkShellWindow() override = default;

  const std::string& label() const override { return label_; }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool has_focus() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }
  bool hide() override {
    gtk_widget_hide(window_);
    return true;
  }
  bool show() override {
    gtk_widget_show(window_);
    return true;
  }
  bool set_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return true;
  }
  // Like the close button: GTK delivers the delete event from its loop, so a
  // document may ask to close its own window from inside an IPC call.
  bool close() override {
    gtk_window_close(GTK_WINDOW(window_));
    return true;
  }
  bool set_always_on_top(bool on_top) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return true;
  }
  bool set_position(int x, int y) override {
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return true;
  }
  bool start_dragging() override;
  bool toggle_maximize() override;
  bool set_skip_taskbar(bool skip) override {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
    return true;
  }
  bool set_content_height(int height) override;
  ScreenSize work_area() const override;
  bool run_script(std::string_view script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
  }
  bool reload() override;

  WebKitWebView* view() const { return view_; }

 private:
  // The work area of the monitor the window is on (the primary one before it shows).
  bool monitor_work_area(GdkRectangle& area) const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);

  // Hands an event of this window to the program and returns it as the program left it.
  WindowEvent deliver(WindowEvent event);

  WindowHost& host_;
  std::string label_;
  std::string url_;  // the first document's full address
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The origin of the document on show: set when a load commits, unlike the view's
  // address, which already names a page that is only being asked for.
  std::string committed_origin_;
  std::unique_ptr<AnswerWatch> answers_;
  // The window's content has ended and the program has been told; a new document has not
  // committed since.
  bool content_ended_ = false;
};

}  // namespace qs::gtk
