// Carries an IPC message from a document to a window-shell operation or an
// application command, after checking who sent it.
#pragma once

#include <string>

#include "capability.hpp"
#include "command.hpp"

namespace qs {

// Who sent a message: the label of the calling window and the origin of its document.
struct IpcCaller {
  std::string label;
  std::string origin;
};

// Answers one message `{ "cmd": string, "args": object }` through `respond`, once: at
// once, or when an asynchronous command finishes. Names with a `|` are window-shell
// operations under `capability`; other names are looked up in `commands`.
void dispatch_ipc(App& app, const CommandTable& commands, const Capability& capability, const IpcCaller& caller,
                  const Json& message, const Respond& respond);

// The window-shell operations (`area|operation`) the bridge carries out; any other the capability
// admits answers "not offered", here and nowhere else.
const std::vector<std::string>& offered_shell_operations();

// Why a window asked for through the window API may not be created: a document that is
// not the application's own, a label outside the capability's patterns or not 1 to 64
// printable characters, a size beyond the screen. Nothing when it may.
std::optional<std::string> window_request_error(const WindowOptions& options, const Capability& capability,
                                                ScreenSize screen);

// `toggle_widget` (the dashboard's only): closes the widget the options label when it is open,
// else opens it as `webview|create_webview_window` would; answers "closed" or "opened", and an
// error that reads as one (a widget that cannot be made is not taken for an open one).
Command toggle_widget_command(const Capability& capability);

// The message's reply as the document receives it: `{ "ok": value }` or `{ "error": text }`.
Json reply_message(const Reply& reply);

}  // namespace qs
