// The private channel between the resident program and its window host: one JSON object a
// line over a socket pair the resident hands the host when it starts it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace qs {

// Splits the bytes a channel reads into lines. A line longer than kLongestLine breaks the
// channel: nothing the other side sends is that long.
class LineSplitter {
 public:
  static constexpr std::size_t kLongestLine = 1 << 20;
  std::vector<std::string> feed(std::string_view bytes);
  bool broken() const { return broken_; }

 private:
  std::string partial_;
  bool broken_ = false;
};

class Channel {
 public:
  // Takes `fd`. Each message read goes to `on_message` and the channel's end (the other side
  // gone, a broken line) to `on_end`, on the UI thread through `app.after`; a reader thread
  // waits on the socket, so the UI thread never does.
  Channel(App& app, int fd, std::function<void(const Json&)> on_message, std::function<void()> on_end);
  // No callback runs after this; the reader ends.
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Writes one message; false once the other side is gone.
  bool send(const Json& message);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qs
