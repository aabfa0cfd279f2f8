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

// Why a window asked for through the window API may not be created: a document that is
// not the application's own, a label outside the capability's patterns or not 1 to 64
// printable characters, a size beyond the screen. Nothing when it may.
std::optional<std::string> window_request_error(const WindowOptions& options, const Capability& capability,
                                                ScreenSize screen);

// The message's reply as the document receives it: `{ "ok": value }` or `{ "error": text }`.
Json reply_message(const Reply& reply);

}  // namespace qs
