/*
 * Turns a ring's percentage and colour into a PNG whose name carries both, so a ring equal to the
 * last one is not drawn again. The picture is rendered in memory, streamed to a temporary file and
 * renamed into place. `drawn_` holds the path of the one picture kept, which its successor or the
 * destructor removes.
 */
#include "platform/gtk/tray_gauge_icon.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qs::gtk {

namespace {

// Drawn large: status areas scale it down to their own size.
constexpr int kSize = 64;
// The stroke straddles this radius: 13 wide, it covers 15.5 to 28.5, inside the dark disc's 31.
constexpr double kRadius = 22;
constexpr double kWidth = 13;

// `colour` is 0xRRGGBB: 0xff8000 gives red 1, green 128/255 and blue 0.
void set_colour(cairo_t* cr, std::uint32_t colour, double alpha) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, (colour & 0xff) / 255.0,
                        alpha);
}

cairo_surface_t* ring_picture(const TrayRing& ring) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double centre = kSize / 2.0;
  // A dark disc behind the ring keeps it legible on a light panel.
  cairo_arc(cr, centre, centre, kSize / 2.0 - 1, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_fill(cr);
  cairo_set_line_width(cr, kWidth);
  cairo_arc(cr, centre, centre, kRadius, 0, 2 * M_PI);
  set_colour(cr, ring.colour, 0.3);
  cairo_stroke(cr);
  if (ring.percent > 0) {
    // From twelve o'clock clockwise, as the orbs' rings grow.
    const double start = -M_PI / 2;
    // Angles grow clockwise because y points down: 25 percent ends at angle 0, three o'clock.
    // Values above 100 draw one full turn.
    cairo_arc(cr, centre, centre, kRadius, start, start + 2 * M_PI * std::min(ring.percent, 100) / 100.0);
    cairo_set_line_cap(cr, ring.percent < 100 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    set_colour(cr, ring.colour, 1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  return surface;
}

cairo_status_t write_to_fd(void* fd, const unsigned char* data, unsigned int length) {
  // write may take only part of the data, so the rest is offered again.
  while (length > 0) {
    const ssize_t wrote = ::write(*static_cast<int*>(fd), data, length);
    if (wrote <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += wrote;
    length -= static_cast<unsigned int>(wrote);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

GaugeIcons::GaugeIcons(const std::string& identifier) : identifier_(identifier) {
  // GLib answers the cache folder where the session sets no runtime folder.
  char* folder = g_build_filename(g_get_user_runtime_dir(), (identifier + "-tray-" + std::to_string(::getpid())).c_str(),
                                  nullptr);
  folder_ = folder;
  g_free(folder);
}

GaugeIcons::~GaugeIcons() {
  if (!drawn_.empty()) g_unlink(drawn_.c_str());
  g_rmdir(folder_.c_str());
}

std::optional<std::string> GaugeIcons::draw(const TrayRing& ring) {
  // A folder that already exists keeps its mode in the first call, hence the chmod.
  if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0 || g_chmod(folder_.c_str(), 0700) != 0) return std::nullopt;
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06x", ring.colour & 0xffffff);
  const std::string name = identifier_ + "-gauge-" + std::to_string(ring.percent) + "-" + colour;
  const std::string path = folder_ + "/" + name + ".png";
  if (path == drawn_) return name;

  // Written aside and renamed: a host never reads half a picture.
  std::string temporary = folder_ + "/.gauge-XXXXXX";
  // Fills in the XXXXXX within `temporary` itself, which the rename and the unlink then use.
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY, 0600);
  if (fd < 0) return std::nullopt;
  cairo_surface_t* surface = ring_picture(ring);
  int target = fd;
  const bool written = cairo_surface_write_to_png_stream(surface, write_to_fd, &target) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || g_rename(temporary.c_str(), path.c_str()) != 0) {
    g_unlink(temporary.c_str());
    return std::nullopt;
  }
  // The old picture goes only once the new one is in place; a failure above leaves it and `drawn_`
  // untouched.
  if (!drawn_.empty()) g_unlink(drawn_.c_str());
  drawn_ = path;
  return name;
}

}  // namespace qs::gtk
