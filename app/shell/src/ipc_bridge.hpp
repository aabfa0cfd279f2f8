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

// Answers one message `{ "cmd": string, "args": object }`. Names with a `|` are
// window-shell operations under `capability`; other names are looked up in `commands`.
Reply dispatch_ipc(App& app, const CommandTable& commands, const Capability& capability, const IpcCaller& caller,
                   const Json& message);

// The message's reply as the document receives it: `{ "ok": value }` or `{ "error": text }`.
Json reply_message(const Reply& reply);

}  // namespace qs
