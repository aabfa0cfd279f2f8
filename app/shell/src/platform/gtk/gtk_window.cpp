// Windows of the GTK backend: the options applied to a GTK window and its WebKit
// view, the floating window buttons, dragging, and the IPC messages of the view.
#include "platform/gtk/gtk_window.hpp"

#include <gtk-layer-shell.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <utility>

namespace qs::gtk {

namespace {

// The window buttons float over the document's top-left corner, small enough to
// fit in the corner of the header that the program leaves free for them.
const char* kWindowButtonsCss =
    "button.qs-window-button { min-width: 12px; min-height: 12px; padding: 0; margin: 0; border: none;"
    " border-radius: 50%; box-shadow: none; background-image: none; }"
    "button.qs-window-button:hover { box-shadow: inset 0 0 0 6px #00000033; }"
    "button.qs-close { background-color: #ff5f57; }"
    "button.qs-minimize { background-color: #febc2e; }"
    "button.qs-maximize { background-color: #28c840; }"
    // A transparent window paints no background of its own. Its shadow stays where a
    // compositor can draw one; without a compositor GTK would draw a solid frame instead.
    "window.qs-transparent, window.qs-transparent decoration { background: none; }"
    "window.qs-transparent.solid-csd { border: none; box-shadow: none; padding: 0; }"
    "window.qs-transparent.solid-csd decoration { border: none; box-shadow: none; }";

// The origin of a document address: scheme, "://" and authority.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  std::string_view text(uri);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path_start = text.find_first_of("/?#", scheme_end + 3);
  return std::string(text.substr(0, path_start));
}

GtkWidget* window_buttons(ButtonsMargin margin) {
  struct Button {
    const char* style;
    const char* tooltip;
    void (*act)(GtkWindow*);
  };
  static constexpr Button buttons[] = {
      {"qs-close", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
      {"qs-minimize", "Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"qs-maximize", "Zoom",
       [](GtkWindow* w) { gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); }},
  };
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, margin.left);
  gtk_widget_set_margin_top(box, margin.top);
  for (const Button& b : buttons) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, b.tooltip);
    // A button without a label has no name a screen reader could say.
    atk_object_set_name(gtk_widget_get_accessible(button), b.tooltip);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "qs-window-button");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), b.style);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* pressed, gpointer act) {
                       reinterpret_cast<void (*)(GtkWindow*)>(act)(GTK_WINDOW(gtk_widget_get_toplevel(pressed)));
                     }),
                     reinterpret_cast<gpointer>(b.act));
    gtk_container_add(GTK_CONTAINER(box), button);
  }
  return box;
}

bool on_x11(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
  return false;
#endif
}

}  // namespace

void install_window_style() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowButtonsCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

GtkShellWindow::GtkShellWindow(WindowHost& host, const WindowOptions& options, WebKitWebView* related)
    : host_(host), label_(options.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, options.title.c_str());
  gtk_window_set_default_size(gw, options.width, options.height);
  // A frameless window has no edges to resize it by; its fixed size is also what tiling
  // compositors float a window for. (The utility type, which X11 tiling window managers float
  // too, left a click on a widget's own menu unanswered on an X server without one.)
  gtk_window_set_resizable(gw, options.resizable && options.decorations);
  gtk_window_set_deletable(gw, options.closable);
  gtk_window_set_decorated(gw, options.decorations);
  gtk_window_set_keep_above(gw, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, options.skip_taskbar);
  gtk_window_set_focus_on_map(gw, options.focus);
  if (options.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (options.x && options.y) gtk_window_move(gw, *options.x, *options.y);
  // Wayland keeps no window above the others: a frameless one that asks to be is a layer surface.
  if (options.always_on_top && !options.decorations && host.layer_shell())
    become_layer(options.x.value_or(0), options.y.value_or(0));

  if (options.transparent) {
    // An RGBA visual lets the desktop show wherever the document paints nothing.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "qs-transparent");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, host.ipc_handler().c_str(), nullptr);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_ipc), this);
  // Where no GPU composites, each picture of a page's motion is a repaint in software: its
  // style sheets then step the motion, and run it smooth where one does. Told on the root
  // before the first style.
  WebKitUserScript* paint = webkit_user_script_new(
      host.software_rendering() ? "document.documentElement.dataset.paint = 'software';"
                                : "document.documentElement.dataset.paint = 'gpu';",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, paint);
  webkit_user_script_unref(paint);

  // Where nothing composites the screen (no compositing window manager, as on many remote
  // desktops), a see-through pixel shows black whatever the window does. A frameless page is
  // painted on opaque black there instead: the same picture, and it can take the cheap path
  // without compositing (below), where a see-through page would keep old pixels.
  const bool see_through =
      options.transparent && (options.decorations || gdk_screen_is_composited(gtk_widget_get_screen(window_)));

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  if (host.software_rendering()) {
    // Painted straight into the window, a page costs least. WebKit draws each update of that
    // path over the window's previous picture, though, so where a page paints less than
    // before, the old pixels stay: a frameless see-through window, whose page is all the
    // desktop sees of it, composites instead. A decorated window's page paints its plate.
    const bool composited = see_through && !options.decorations;
    webkit_settings_set_hardware_acceleration_policy(
        settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // A related view shares its web process, and so its web context, with the first window's view.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 content, "settings", settings, "is-controlled-by-automation",
                                                 host.automation(), nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context(),
                                                 "user-content-manager", content, "settings", settings,
                                                 "is-controlled-by-automation", host.automation(), nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  answers_ = std::make_unique<AnswerWatch>(view_, [this] {
    // Said here, not by the termination signal: under WebKitWebDriver none comes.
    content_ended_ = true;
    webkit_web_view_terminate_web_process(view_);
    deliver(window_event::ContentEnded{ContentEnd::Unresponsive});
  });
  if (options.transparent) {
    GdkRGBA backdrop = {0, 0, 0, see_through ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view_, &backdrop);
  }

  GtkWidget* content_area = GTK_WIDGET(view_);
  if (options.min_width || options.min_height)
    gtk_widget_set_size_request(content_area, options.min_width.value_or(-1), options.min_height.value_or(-1));

  if (options.decorations && options.overlay_titlebar) {
    // The document fills the window; the window buttons float over its top-left
    // corner on a transparent bar, and the frame itself is drawn by GTK (with its shadow).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content_area);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons(host.window_buttons_margin()));
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    // An empty title bar widget switches GTK to client-side decorations without a visible bar.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(no_titlebar, -1, 0);
    gtk_window_set_titlebar(gw, no_titlebar);
    gtk_widget_show_all(overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), content_area);
    gtk_widget_show(content_area);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  // Mapped and unmapped: shown and hidden, and on X11 minimised too.
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  if (layer_) {
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_drag_release), this);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  url_ = options.url;
  if (url_.find("://") == std::string::npos) {
    while (!url_.empty() && url_.front() == '/') url_.erase(0, 1);
    url_ = host.origin() + "/" + url_;
  }
  webkit_web_view_load_uri(view_, url_.c_str());

  if (options.visible) gtk_widget_show(window_);
}

void GtkShellWindow::become_layer(int x, int y) {
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_layer_init_for_window(gw);
  gtk_layer_set_namespace(gw, label_.c_str());
  gtk_layer_set_layer(gw, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_anchor(gw, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(gw, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  // Panels keep their room: the margins count from the edge of the area they leave.
  gtk_layer_set_exclusive_zone(gw, 0);
  // Never the keyboard: sway 1.7 hands a surface that may take it on demand the keyboard
  // for good, away from every window. Its menu is worked by the pointer.
  gtk_layer_set_keyboard_mode(gw, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  layer_ = true;
  set_position(x, y);
}

void GtkShellWindow::set_always_on_top(bool on_top) {
  if (layer_) gtk_layer_set_layer(GTK_WINDOW(window_), on_top ? GTK_LAYER_SHELL_LAYER_TOP : GTK_LAYER_SHELL_LAYER_BOTTOM);
  else gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
}

void GtkShellWindow::set_position(int x, int y) {
  if (!layer_) {
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return;
  }
  gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_LEFT, std::max(0, x));
  gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, std::max(0, y));
}

void GtkShellWindow::hide() {
  if (gtk_widget_get_visible(window_) && on_x11(window_)) {
    GdkPoint at;
    gtk_window_get_position(GTK_WINDOW(window_), &at.x, &at.y);
    hidden_at_ = at;
  }
  gtk_widget_hide(window_);
}

void GtkShellWindow::show() {
  // Back where it was, rather than where the window manager would place a new window.
  if (hidden_at_ && !gtk_widget_get_visible(window_)) gtk_window_move(GTK_WINDOW(window_), hidden_at_->x, hidden_at_->y);
  gtk_widget_show(window_);
}

gboolean GtkShellWindow::on_drag_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!window->dragging_) return FALSE;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    window->dragging_ = false;
    return FALSE;
  }
  // The surface moves under the pointer: the pointer's offset from where it took hold is the move.
  GtkWindow* gw = GTK_WINDOW(window->window_);
  const int x = gtk_layer_get_margin(gw, GTK_LAYER_SHELL_EDGE_LEFT) + static_cast<int>(event->x - window->grab_x_);
  const int y = gtk_layer_get_margin(gw, GTK_LAYER_SHELL_EDGE_TOP) + static_cast<int>(event->y - window->grab_y_);
  window->set_position(x, y);
  return FALSE;
}

gboolean GtkShellWindow::on_drag_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->dragging_ = false;
  return FALSE;
}

bool GtkShellWindow::toggle_maximize() {
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) return false;
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::start_dragging() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The request comes from the page after its press; a quick click has already
  // been released by then. A move begun without the button held would hang on
  // the pointer (the window manager's or GDK's own grab) until the next click,
  // swallowing that click (a double-click's second press) and dragging the
  // window along with the next motion. So there is nothing to move.
  GdkModifierType buttons{};
  gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return true;
  if (layer_) {
    // The button held, the compositor keeps sending the pointer's moves to this surface.
    double held_x = 0, held_y = 0;
    gdk_window_get_device_position_double(gtk_widget_get_window(window_), pointer, &held_x, &held_y, nullptr);
    grab_x_ = held_x;
    grab_y_ = held_y;
    dragging_ = true;
    return true;
  }
  // The press that asked for the drag has already been delivered to the page, so
  // the window manager takes over the pointer from where it is now.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return true;
}

bool GtkShellWindow::monitor_work_area(GdkRectangle& area) const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* shown = gtk_widget_get_window(window_);
  GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : gdk_display_get_primary_monitor(display);
  // Without a window manager's word there may be no primary monitor.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, &area);
  return true;
}

ScreenSize GtkShellWindow::work_area() const {
  GdkRectangle area;
  if (!monitor_work_area(area)) return {};
  return {area.width, area.height};
}

void GtkShellWindow::set_content_height(int height) {
  int width = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, nullptr);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  // A window grows downward from where it sits: past the foot of the work area it moves
  // up, so its last row stays on the screen.
  GdkRectangle area;
  if (!gtk_widget_get_visible(window_) || !monitor_work_area(area)) return;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  const int bottom = area.y + area.height;
  if (y + height > bottom) gtk_window_move(GTK_WINDOW(window_), x, std::max(area.y, bottom - height));
}

void GtkShellWindow::reload() {
  // The address the view last asked for, which keeps a widget's query; the first one if
  // the content ended before any load.
  const char* uri = webkit_web_view_get_uri(view_);
  webkit_web_view_load_uri(view_, uri && *uri ? uri : url_.c_str());
  if (gtk_widget_get_mapped(window_)) answers_->start();
}

WindowEvent GtkShellWindow::deliver(WindowEvent event) {
  host_.deliver_window_event(*this, event);
  return event;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window; FALSE lets GTK destroy it.
  const WindowEvent event = static_cast<GtkShellWindow*>(self)->deliver(window_event::CloseRequested{});
  return std::get<window_event::CloseRequested>(event).prevented;
}

void GtkShellWindow::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->close();
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->deliver(window_event::Destroyed{});
  window->host_.forget(window);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->deliver(window_event::FocusChanged{true});
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->deliver(window_event::FocusChanged{false});
  return FALSE;
}

// A window nobody can see is asked nothing: it costs no wake-ups at rest, and a frozen one is
// found once it is shown again.
gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->answers_->start();
  window->deliver(window_event::VisibilityChanged{true});
  return FALSE;
}

gboolean GtkShellWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->answers_->stop();
  window->deliver(window_event::VisibilityChanged{false});
  return FALSE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own choice
  auto* window = static_cast<GtkShellWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // A new window is never opened for a document: the UI creates its windows itself.
  const Navigation verdict = window->host_.navigation(target);
  if (verdict == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == Navigation::OpenInBrowser) g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->committed_origin_ = origin_of(webkit_web_view_get_uri(view));
    window->content_ended_ = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) window->deliver(window_event::Loaded{});
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->answers_->stop();
  // A window that ended its process itself has said so already.
  if (std::exchange(window->content_ended_, true)) return;
  // Only a window's answer watch ends a web process through the API; a window sharing the
  // process hears of it here.
  const ContentEnd end = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API     ? ContentEnd::Unresponsive
                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ContentEnd::MemoryLimit
                                                                             : ContentEnd::Crashed;
  window->deliver(window_event::ContentEnded{end});
}

gboolean GtkShellWindow::on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  Json request;
  if (char* text = jsc_value_to_json(message, 0)) {
    request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  } else {
    request = Json(Json::value_t::discarded);
  }
  if (request.is_discarded()) request = nullptr;  // the program answers a non-object with an error

  const std::string& origin = window->committed_origin_;
  // The reply may come later (the secret store); the reply and the value's context are
  // kept until then.
  auto answer = [reply = webkit_script_message_reply_ref(reply),
                 context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))](Json json) {
    JSCValue* value = jsc_value_new_from_json(context, json.dump().c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  };
  window->host_.answer_ipc(*window, origin, request, std::move(answer));
  return TRUE;
}

}  // namespace qs::gtk
