// The Linux backend of the window shell: GTK 3 windows holding WebKitGTK views.
// GTK and WebKit types stay in this file; the program sees only platform/shell.hpp.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "ipc_bridge.hpp"
#include "platform/shell.hpp"
#include "serving.hpp"

namespace qs {

// Puts web documents in GTK windows, serves them from a private URI scheme and answers their
// script messages. The application object owns the windows, and each window holds a reference back
// to it: GTK signals enter through static callbacks, become window events or IPC calls, and pass
// through the application to the hooks. init has to succeed before run, because every view needs
// the web context made there. The windows themselves are created from the running loop, or earlier
// in it if an automation driver asks first. When the last one is destroyed the loop ends, and with
// it the process.
extern const std::uint8_t kWindowIconRgba[4096];

namespace {

// Page scripts post to the message handler of this name, so a change here has to be matched in the
// documents.
constexpr const char* kIpcHandler = "quotasphere";

// The origin of a document address: scheme, "://" and authority.
std::string origin_of(const char* uri) {
  // WebKit reports no address for a view that has loaded nothing; that gives an empty origin, as
  // does text without "://".
  if (!uri) return {};
  std::string_view text(uri);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path_start = text.find_first_of("/?#", scheme_end + 3);
  return std::string(text.substr(0, path_start));
}

bool automation_enabled() {
  // Only the exact value "1" turns automation on; unset, empty or "true" leave it off.
  const char* value = std::getenv("GAUGEWELL_AUTOMATION");
  return value && std::string_view(value) == "1";
}

class GtkShellApp;

// One toplevel window with its web view. The application's list owns this object while GTK owns
// the widgets, and the two lifetimes meet in on_destroy: the widget goes first, then forget has
// the object deleted.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkShellApp& app, const WindowOptions& options, WebKitWebView* related);
  // Nothing to release here: the object is deleted from an idle callback after its widget has been
  // destroyed.
  ~GtkShellWindow() override = default;

  const std::string& label() const override { return label_; }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  // A hidden window stays in the application's list and keeps its document loaded, so hiding the
  // last one does not end the program.
  bool hide() override {
    gtk_widget_hide(window_);
    return true;
  }
  bool show() override {
    gtk_widget_show(window_);
    return true;
  }
  // Presenting also shows a window that was hidden and raises one that was covered.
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
  // A request to the window manager, which may place the window elsewhere; Wayland gives clients
  // no say in their position.
  bool set_position(int x, int y) override {
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return true;
  }
  bool start_dragging() override;
  // Returns false, with nothing changed, for a window that cannot be resized.
  bool toggle_maximize() override {
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) return false;
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
    return true;
  }

  // Borrowed: the widget tree holds the view, so the pointer is good only while the window exists.
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

 private:
  // GTK calls plain C functions, so the handlers are static and get the window back from the user
  // data given at connection.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

  // Returns true when the window may close, false when the hook prevented it.
  bool deliver_close_request();

  // The application owns its windows and therefore outlives this reference.
  GtkShellApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Owns the web context and the windows, and carries events between them and the hooks. Everything
// here runs on the thread of the GTK loop, so the members need no locks.
class GtkShellApp final : public Application {
 public:
  GtkShellApp(const AppContext& context, Hooks hooks) : context_(context), hooks_(std::move(hooks)) {}

  // Starts GTK and prepares what windows depend on: the style sheet, the web context, the scheme
  // and automation. On failure it fills error and returns false.
  bool init(std::string& error);

  // At most one window can match, since create_window refuses a label already in use.
  Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  // A snapshot of borrowed pointers. A window closed later is deleted from an idle callback, so
  // the result should not be kept across turns of the loop.
  std::vector<Window*> windows() override {
    std::vector<Window*> all;
    for (auto& w : windows_) all.push_back(w.get());
    return all;
  }
  std::optional<std::string> create_window(const WindowOptions& options) override;
  ManagedState& state() override { return state_; }

  [[noreturn]] void run(std::function<void(App&, const RunEvent&)> on_run_event) override;

  // Backend internals used by the windows.
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }
  const AppContext& context() const { return context_; }
  // The event is passed by reference because the hook answers through it: deliver_close_request
  // reads close_prevented afterwards.
  void deliver_window_event(Window& window, WindowEvent& event) {
    if (hooks_.on_window_event) hooks_.on_window_event(window, event);
  }
  Json dispatch(GtkShellWindow& caller, const Json& message);
  void forget(GtkShellWindow* window);
  // Both the automation driver and the first idle callback of run come here, and whichever is
  // first creates the window. The flag is set before the creation, so a call arriving meanwhile
  // returns at once.
  void create_configured_windows() {
    if (configured_windows_created_) return;
    configured_windows_created_ = true;
    create_window(context_.main_window);
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  // Events raised before run has stored the callback are dropped.
  void emit(RunEventKind kind) {
    if (on_run_event_) on_run_event_(*this, RunEvent{kind, std::nullopt});
  }

  AppContext context_;
  Hooks hooks_;
  ManagedState state_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool configured_windows_created_ = false;
  // The order matters: the view of the front window is the one that new windows share their web
  // process with.
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::function<void(App&, const RunEvent&)> on_run_event_;
};

// --- Windows ------------------------------------------------------------------------

// The window buttons float over the document's top-left corner, small enough to
// fit in the 80 px that the dashboard's header leaves free for them.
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

// Builds the floating button row for windows whose document reaches up to the top edge. The caller
// places it in an overlay, which takes ownership of it.
GtkWidget* window_buttons() {
  struct Button {
    const char* style;
    const char* tooltip;
    // Lambdas without captures convert to this plain pointer type, which lets the action travel
    // through the signal's user data.
    void (*act)(GtkWindow*);
  };
  static constexpr Button buttons[] = {
      {"qs-close", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
      {"qs-minimize", "Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"qs-maximize", "Zoom",
       [](GtkWindow* w) { gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); }},
  };
  // With the 14 px margin, three buttons of 12 px and two gaps of 8 px, the row ends at 14 + 36 +
  // 16 = 66 px, inside the 80 px the header leaves free.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // Start alignment keeps the box at its natural size in the corner; the default would stretch it
  // over the whole document.
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, 14);
  gtk_widget_set_margin_top(box, 13);
  for (const Button& b : buttons) {
    GtkWidget* button = gtk_button_new();
    // Keyboard focus stays in the document when a button is clicked or Tab is pressed.
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, b.tooltip);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "qs-window-button");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), b.style);
    // The window is looked up at the click, because the row belongs to no window yet while it is
    // built. The leading plus turns the lambda into a function pointer, which G_CALLBACK can cast.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* pressed, gpointer act) {
                       reinterpret_cast<void (*)(GtkWindow*)>(act)(GTK_WINDOW(gtk_widget_get_toplevel(pressed)));
                     }),
                     reinterpret_cast<gpointer>(b.act));
    gtk_container_add(GTK_CONTAINER(box), button);
  }
  return box;
}

// Builds the frame, then the view, then connects the signals, and only then loads the document and
// shows the window, so no event of the visible window is missed. A null related view, as for the
// first window, gives the view a web process of its own choosing by WebKit.
GtkShellWindow::GtkShellWindow(GtkShellApp& app, const WindowOptions& options, WebKitWebView* related)
    : app_(app), label_(options.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, options.title.c_str());
  gtk_window_set_default_size(gw, options.width, options.height);
  gtk_window_set_resizable(gw, options.resizable);
  gtk_window_set_deletable(gw, options.closable);
  gtk_window_set_decorated(gw, options.decorations);
  gtk_window_set_keep_above(gw, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, options.skip_taskbar);
  gtk_window_set_focus_on_map(gw, options.focus);
  if (options.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  // Both coordinates are needed; with only one given, placement is left to the window manager.
  if (options.x && options.y) gtk_window_move(gw, *options.x, *options.y);

  if (options.transparent) {
    // An RGBA visual lets the desktop show wherever the document paints nothing.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    // Stops GTK from painting the window's background; the style class added next removes what the
    // theme would still draw.
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "qs-transparent");
  }

  // Each window gets its own content manager, so the handler's user data identifies the window a
  // message came from.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_ipc), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  // A related view shares its web process with the first window's view.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       content, "settings", settings, "related-view", related,
                                       "is-controlled-by-automation", app.automation(), nullptr));
  // The view holds its own references to the settings and the content manager, so the ones from
  // their creation are given up here.
  g_object_unref(settings);
  g_object_unref(content);
  if (options.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    // The view has an opaque background of its own, which would cover the transparent window
    // behind it.
    webkit_web_view_set_background_color(view_, &clear);
  }

  GtkWidget* content_area = GTK_WIDGET(view_);
  // The request on the view sets the smallest size of the window, as GTK does not shrink a window
  // below what its child asks for. A missing side becomes -1, which means no request: a minimum
  // width of 400 alone gives (400, -1).
  if (options.min_width || options.min_height)
    gtk_widget_set_size_request(content_area, options.min_width.value_or(-1), options.min_height.value_or(-1));

  if (options.decorations && options.overlay_titlebar) {
    // The document fills the window; the window buttons float over its top-left
    // corner on a transparent bar, and the frame itself is drawn by GTK (with its shadow).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content_area);
    // The view is the overlay's main child and determines its size; the buttons are drawn above it
    // and take the clicks that land on them.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons());
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    // An empty title bar widget switches GTK to client-side decorations without a visible bar.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(no_titlebar, -1, 0);
    // GTK expects the title bar before the window is realized, so this has to come ahead of
    // showing it.
    gtk_window_set_titlebar(gw, no_titlebar);
    // Shows the overlay with its children but not the window, which stays hidden until the visible
    // option is looked at below.
    gtk_widget_show_all(overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), content_area);
    gtk_widget_show(content_area);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

  std::string url = options.url;
  // An address without a scheme is a path within the application's own origin. Leading slashes are
  // stripped and one is put back, so "index.html" and "//index.html" both end as the origin
  // followed by "/index.html", and an empty address becomes the origin's root.
  if (url.find("://") == std::string::npos) {
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = std::string(kOrigin) + "/" + url;
  }
  webkit_web_view_load_uri(view_, url.c_str());

  // Loading has begun by now either way, so a window created hidden has its document under way
  // when it is shown later.
  if (options.visible) gtk_widget_show(window_);
}

// Asks the hook synchronously: the event goes out, the hook may mark it, and the mark is read as
// soon as the delivery returns.
bool GtkShellWindow::deliver_close_request() {
  WindowEvent event{WindowEventKind::CloseRequested};
  app_.deliver_window_event(*this, event);
  return !event.close_prevented;
}


gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window; FALSE lets GTK destroy it.
  return !static_cast<GtkShellWindow*>(self)->deliver_close_request();
}

// A document calling window.close() takes the same route as the close button, so the hook can
// prevent that too.
void GtkShellWindow::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->close();
}

// The hook hears of the destruction while the window can still be found by its label; forget
// removes it from the list only afterwards. The widget is already being torn down, so the hook
// should not operate the window.
void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  WindowEvent event{WindowEventKind::Destroyed};
  window->app_.deliver_window_event(*window, event);
  window->app_.forget(window);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  WindowEvent event{WindowEventKind::Focused};
  window->app_.deliver_window_event(*window, event);
  // FALSE passes the event on to GTK's own handler, which moves the keyboard focus into the view.
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  WindowEvent event{WindowEventKind::Unfocused};
  window->app_.deliver_window_event(*window, event);
  return FALSE;
}

// Hands the window to the window manager for a move that follows the pointer. False means the seat
// has no pointer; true is also the answer when the button is already up and no move begins.
bool GtkShellWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The request comes from the page after its press; a quick click has already
  // been released by then. A move begun without the button held would hang on
  // the pointer (the window manager's or GDK's own grab) until the next click,
  // swallowing that click (a double-click's second press) and dragging the
  // window along with the next motion. So there is nothing to move.
  GdkModifierType buttons{};
  // Called for the button state alone; the root coordinates that the move needs were read above.
  gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return true;
  // The press that asked for the drag has already been delivered to the page, so
  // the window manager takes over the pointer from where it is now.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return true;
}

// Takes a script message through JSON text into the dispatcher and sends the result back the same
// way. The answer is ready before the handler returns, so a slow command holds up the GTK loop and
// every window with it.
gboolean GtkShellWindow::on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  Json request;
  // A value with no JSON form, such as undefined, yields null here and is treated like text that
  // does not parse.
  if (char* text = jsc_value_to_json(message, 0)) {
    request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  } else {
    request = Json(Json::value_t::discarded);
  }
  if (request.is_discarded()) request = nullptr;  // the bridge answers a non-object with an error

  std::string answer = window->app_.dispatch(*window, request).dump();
  // The reply is created in the message's own script context, since JavaScript values belong to
  // the context they were made in.
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  // TRUE tells WebKit that the message has been handled and its reply taken care of.
  return TRUE;
}

// --- The application ------------------------------------------------------------------

bool GtkShellApp::init(std::string& error) {
  GError* gtk_error = nullptr;
  // Unlike gtk_init, this returns on failure instead of ending the process. A display that cannot
  // be opened may leave gtk_error null, hence the text of our own.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gtk_error)) {
    error = gtk_error ? gtk_error->message : "cannot open the display";
    if (gtk_error) g_error_free(gtk_error);
    return false;
  }
  g_set_prgname(context_.identifier.c_str());
  g_set_application_name(context_.product_name.c_str());

  // The pixbuf points into the array without copying it, which works because the array lives as
  // long as the program. Its size follows from the layout: 32 rows of 32 * 4 = 128 bytes make
  // 4096.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                             nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowButtonsCss, -1, nullptr);
  // Added for the whole screen, so one provider styles the windows created later as well.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Local storage and caches persist in the application's own directories.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context_.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_.identifier;
  // The directories can be given only at construction, so they are worked out before the manager
  // is made.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(kScheme);
  // Registered before any window exists, as the first document is already loaded through the
  // scheme.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages of the scheme count as a secure context, which some web features require, and the next
  // call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  automation_ = automation_enabled();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return true;
}

// Answers one load from the application's assets. Each path finishes the request exactly once,
// with a response or with a not-found error.
void GtkShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = serve_path(*app->context_.assets, path ? path : "", app->context_.content_security_policy);
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such document");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are not copied: the moved string lives on the heap, GBytes points into it, and its
  // free function deletes the string once WebKit has finished reading, which can be after this
  // function returns.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // These drop only the references made here; the request keeps the response, which keeps the
  // stream and through it the bytes.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The session asks for the application's name and version first and for a view later, so the
// second handler is connected here, per session.
void GtkShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

WebKitWebView* GtkShellApp::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  // The driver may ask before the loop has created the configured window.
  app->create_configured_windows();
  // The cast holds because create_window puts nothing but GtkShellWindow objects in the list.
  auto* main = static_cast<GtkShellWindow*>(app->window(app->context_.main_window.label));
  return main ? main->view() : nullptr;
}

// Returns an error text for a label in use and nothing on success. Labels have to stay unique,
// since window looks them up and IPC callers are identified by them.
std::optional<std::string> GtkShellApp::create_window(const WindowOptions& options) {
  if (window(options.label)) return "a window labelled `" + options.label + "` already exists";
  // The first window has nothing to relate to; later ones take the view of the oldest window still
  // open.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
  windows_.push_back(std::make_unique<GtkShellWindow>(*this, options, related));
  return std::nullopt;
}

Json GtkShellApp::dispatch(GtkShellWindow& caller, const Json& message) {
  // The caller's identity comes from the window and the address its view shows now, not from the
  // message, so a document cannot state its own label or origin.
  IpcCaller who{caller.label(), origin_of(webkit_web_view_get_uri(caller.view()))};
  return reply_message(dispatch_ipc(*this, hooks_.commands, *context_.capability, who, message));
}

void GtkShellApp::forget(GtkShellWindow* window) {
  // Compared by address, as the caller is the destroy handler of that very window. One that is not
  // in the list is ignored.
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // Freed once GTK is done with the destroy signal.
  GtkShellWindow* released = it->release();
  windows_.erase(it);
  g_idle_add(
      [](gpointer data) -> gboolean {
        delete static_cast<GtkShellWindow*>(data);
        return G_SOURCE_REMOVE;
      },
      released);
  // Hidden windows count as open. With none left the program is told of the exit, and then the
  // loop ends, which brings run to its final event.
  if (windows_.empty()) {
    emit(RunEventKind::ExitRequested);
    gtk_main_quit();
  }
}

gboolean GtkShellApp::on_quit_signal(gpointer) {
  // The operating system's quit: no exit request, straight to the final exit event.
  gtk_main_quit();
  // The signal source is spent after one delivery; quitting the loop leaves it no further work.
  return G_SOURCE_REMOVE;
}

void GtkShellApp::run(std::function<void(App&, const RunEvent&)> on_run_event) {
  // Stored before anything can emit, so Ready and the exit events find their receiver.
  on_run_event_ = std::move(on_run_event);
  // GLib runs these callbacks from the loop rather than in signal context, which is why they may
  // call GTK.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, this);

  // Start-up waits for the loop's first idle moment, so the hooks run with the loop already going.
  // The order is fixed: setup can find the configured window, and Ready comes after setup is done.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* app = static_cast<GtkShellApp*>(self);
        app->create_configured_windows();
        if (app->hooks_.setup) app->hooks_.setup(*app);
        app->emit(RunEventKind::Ready);
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  emit(RunEventKind::Exit);
  // Leaves without unwinding, as the function is declared never to return; the application object
  // and its windows are not destroyed first.
  std::exit(0);
}

}  // namespace

// Returns null, with the reason in error, when GTK cannot start. Otherwise the application is
// ready for run but has no windows yet.
std::unique_ptr<Application> build_application(const AppContext& context, Hooks hooks, std::string& error) {
  auto app = std::make_unique<GtkShellApp>(context, std::move(hooks));
  if (!app->init(error)) return nullptr;
  return app;
}

}  // namespace qs
