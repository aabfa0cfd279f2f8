// A window of the GTK backend: a GTK window holding one WebKit view, built from
// the window options, with the floating window buttons of an overlay title bar.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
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
  // The compositor offers layer surfaces, which stay above windows where they are put.
  virtual bool layer_shell() const = 0;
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
  void hide() override;
  void show() override;
  // Minimised, a window must be listed where it is brought back from: GNOME refuses to minimise
  // one that skips the task bar, and elsewhere it would be out of reach.
  void minimize() override {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), FALSE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), FALSE);
    gtk_window_iconify(GTK_WINDOW(window_));
  }
  void set_focus() override { gtk_window_present(GTK_WINDOW(window_)); }
  // Like the close button: GTK delivers the delete event from its loop, so a
  // document may ask to close its own window from inside an IPC call.
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void set_always_on_top(bool on_top) override;
  void set_position(int x, int y) override;
  bool start_dragging() override;
  bool toggle_maximize() override;
  void set_skip_taskbar(bool skip) override { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip); }
  void set_content_height(int height) override;
  ScreenSize work_area() const override;
  void run_script(std::string_view script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void reload() override;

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
  // Makes the window a layer surface above the windows, `x`, `y` from the top-left corner.
  void become_layer(int x, int y);
  static gboolean on_drag_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_drag_release(GtkWidget*, GdkEventButton*, gpointer self);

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
  // A layer surface is moved by its margins: the compositor has no move of its own for it.
  bool layer_ = false;
  bool dragging_ = false;
  double grab_x_ = 0, grab_y_ = 0;  // where the pointer holds the window, in its own pixels
  // Where a hidden X11 window was, to come back there; a Wayland compositor places its own.
  std::optional<GdkPoint> hidden_at_;
};

}  // namespace qs::gtk
