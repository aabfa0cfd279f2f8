// The shell's own reader of the usage server's stream: the notices it carries become desktop
// notifications whether or not a page is open, and its figures feed the tray's gauge. It reads on a thread of its own, so a slow or
// silent server never holds up the UI thread, and hands each notification to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "notice_ledger.hpp"
#include "platform/shell.hpp"
#include "status/status_snapshot.hpp"

namespace qs {

// What the reader hands on, on its own thread: each notice not seen before, and the figures of
// each snapshot of ours (nothing once the stream is lost).
struct StreamReaders {
  std::function<void(const Notice&)> show;
  std::function<void(std::optional<status::Snapshot>)> figures = [](std::optional<status::Snapshot>) {};
};

// Follows the stream at `path` of the server on 127.0.0.1:`port`, connecting again after a pause
// whenever it ends, while `keep_going` says so.
void follow_notices(std::uint16_t port, const std::string& path, const StreamReaders& readers,
                    const std::function<bool()>& keep_going);

// Starts the reader for the stream the documents read (with the application's key), showing
// each notice as `preferences_path` says at that moment (system notifications on or off, sound).
void start_notice_reader(App& app, const std::string& stream_key, std::string preferences_path);

}  // namespace qs
