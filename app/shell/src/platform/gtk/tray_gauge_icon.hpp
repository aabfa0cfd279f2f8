// The tray's gauge as an icon: a ring drawn with cairo into a private folder that the status
// area is pointed at, under a name that changes with the picture, so every host loads it anew.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace qs::gtk {

class GaugeIcons {
 public:
  // In $XDG_RUNTIME_DIR (else the cache folder), a folder of this process's own.
  explicit GaugeIcons(const std::string& identifier);
  ~GaugeIcons();
  GaugeIcons(const GaugeIcons&) = delete;
  GaugeIcons& operator=(const GaugeIcons&) = delete;

  // Draws `ring` and answers its icon name, the picture before it removed; nothing when it
  // cannot be written.
  std::optional<std::string> draw(const TrayRing& ring);
  // The folder to give the status area as the icons' theme path.
  const std::string& folder() const { return folder_; }

 private:
  std::string identifier_;
  std::string folder_;
  std::string drawn_;  // the file of the picture shown, if any
};

}  // namespace qs::gtk
