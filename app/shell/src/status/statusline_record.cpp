/*
 * Keeps the status line's readings and copies as small files in one folder, and converts the
 * readings to and from JSON. Each StateFolder call opens the folder afresh, checks that it belongs
 * to the effective user, and reaches its files relative to that descriptor. A record goes through
 * lock, read, parse, merge, serialise and replace in that order; the lock must span all of it, or
 * two runs could each write back a list without the other's reading. Plain reads and replaces take
 * no lock and rely on the rename to show a whole file.
 */
#include "status/statusline_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

#include "server_log.hpp"
#include "folders.hpp"

namespace qs::status {

namespace {

using nlohmann::json;

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  // A negative number from a failed open may be held too; the destructor then closes nothing, and
  // callers test get() before use.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in between.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Without a numeric percentage the window is dropped; without a numeric reset time it is kept with
// none, which is how a window that has not started is stored.
std::optional<ClaudeWindow> window_of(const std::string& name, const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto used = value.find("used_percentage");
  if (used == value.end() || !used->is_number()) return std::nullopt;
  ClaudeWindow window{name, used->get<double>(), std::nullopt};
  if (const auto resets = value.find("resets_at"); resets != value.end() && resets->is_number()) {
    window.resets_at = Instant(std::chrono::seconds(resets->get<long long>()));
  }
  return window;
}

// Only read_at and windows are required, since a reading without its time can be neither aged nor
// ordered. A null or missing config_dir stays empty, matching the null that claude_readings_json
// writes for an unset one.
std::optional<ClaudeReading> reading_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto read_at = entry.find("read_at");
  const auto windows = entry.find("windows");
  if (read_at == entry.end() || !read_at->is_number() || windows == entry.end() || !windows->is_object()) {
    return std::nullopt;
  }
  ClaudeReading reading;
  reading.read_at = read_at->get<double>();
  if (const auto dir = entry.find("config_dir"); dir != entry.end() && dir->is_string()) reading.config_dir = *dir;
  if (const auto version = entry.find("claude_version"); version != entry.end() && version->is_string()) {
    reading.version = *version;
  }
  for (const auto& [name, value] : windows->items()) {
    if (auto window = window_of(name, value)) reading.windows.push_back(std::move(*window));
  }
  return reading;
}

double epoch_of(const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9; }

// O_NONBLOCK keeps the open from hanging on a named pipe put under this name; the regular-file
// test on the opened descriptor then turns it away. Type and size come from that same descriptor,
// so they describe the file that is read.
std::optional<StateFile> read_at(int directory, std::string_view name) {
  const Descriptor fd(::openat(directory, std::string(name).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kStateFileLimit) {
    return std::nullopt;
  }
  // The buffer is fixed at the size seen by fstat, so a file that grows meanwhile cannot push the
  // read past the limit.
  StateFile file{std::string(static_cast<std::size_t>(status.st_size), '\0'), epoch_of(status.st_mtim)};
  std::size_t have = 0;
  while (have < file.text.size()) {
    const ssize_t got = ::read(fd.get(), file.text.data() + have, file.text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  // The file may have ended early or a read failed; the unread tail of zero bytes is cut off.
  file.text.resize(have);
  return file;
}

bool replace_at(int directory, std::string_view name, std::string_view text) {
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // swaps the name in one step. The process id keeps runs going side by side from sharing a name.
  const std::string temporary = "." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t put = ::write(fd, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(put));
  }
  // The close comes first in the expression so that it also happens after a failed write; its own
  // error counts as a failed write, and the old file then stays in place.
  written = ::close(fd) == 0 && written;
  if (!written || ::renameat(directory, temporary.c_str(), directory, std::string(name).c_str()) != 0) {
    ::unlinkat(directory, temporary.c_str(), 0);
    return false;
  }
  return true;
}

// The folder, opened without following a link; -1 when it is missing or not ours.
int open_folder(const std::string& path, bool make) {
  if (make && !prepare_state_directory(path)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  // The owner is checked on the open descriptor rather than the path, so the folder checked is the
  // one the callers go on to use.
  if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Another run holds the lock for a read and a write of a few kilobytes: a short wait, no more.
bool lock_briefly(int fd) {
  // Twenty tries with 250 microseconds after each give up after roughly 5 ms. Only a lock held
  // elsewhere or an interrupted call is worth another try.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    ::usleep(250);
  }
  return false;
}

}  // namespace

std::vector<ClaudeReading> parse_claude_readings(std::string_view text) {
  // With exceptions switched off, broken text yields a discarded value, which is not an object and
  // so ends as an empty list.
  const auto document = json::parse(text, nullptr, false);
  std::vector<ClaudeReading> readings;
  if (!document.is_object()) return readings;
  const auto list = document.find("readings");
  if (list == document.end() || !list->is_array()) return readings;
  for (const auto& entry : *list) {
    if (auto reading = reading_of(entry)) readings.push_back(std::move(*reading));
  }
  return readings;
}

// Windows become the keys of a JSON object, which this library sorts, so they come back in
// alphabetical order rather than the input's. Times are rounded to the millisecond: 12.34567 is
// written as 12.346.
std::string claude_readings_json(const std::vector<ClaudeReading>& readings) {
  json list = json::array();
  for (const auto& reading : readings) {
    json windows = json::object();
    for (const auto& window : reading.windows) {
      windows[window.name] = {{"used_percentage", window.used_pct},
                              {"resets_at", window.resets_at ? json(window.resets_at->time_since_epoch().count())
                                                             : json(nullptr)}};
    }
    list.push_back({{"config_dir", reading.config_dir ? json(*reading.config_dir) : json(nullptr)},
                    {"claude_version", reading.version},
                    {"read_at", std::round(reading.read_at * 1000) / 1000},
                    {"windows", std::move(windows)}});
  }
  // Texts that are not UTF-8 (a CLAUDE_CONFIG_DIR may be any bytes) are written with U+FFFD.
  return json{{"readings", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The account's old entry must go before the new one is inserted, or it would appear twice.
// Inserted in front, the new reading stays ahead of others with the same time, because the sort is
// stable. With 16 accounts kept, a seventeenth pushes out the one with the oldest time.
std::vector<ClaudeReading> merged_readings(std::vector<ClaudeReading> readings, ClaudeReading reading) {
  std::erase_if(readings, [&](const ClaudeReading& other) { return other.config_dir == reading.config_dir; });
  readings.insert(readings.begin(), std::move(reading));
  std::stable_sort(readings.begin(), readings.end(),
                   [](const ClaudeReading& a, const ClaudeReading& b) { return a.read_at > b.read_at; });
  if (readings.size() > kMaxReadings) readings.resize(kMaxReadings);
  return readings;
}

// An unset directory matches only the reading stored without one. The pointer leads into
// `readings` and is good only while that vector lives unchanged.
const ClaudeReading* reading_for(const std::vector<ClaudeReading>& readings,
                                 const std::optional<std::string>& config_dir) {
  const auto it = std::ranges::find(readings, config_dir, &ClaudeReading::config_dir);
  return it == readings.end() ? nullptr : &*it;
}

std::string statusline_state_directory() { return resolve_folders(read_folder_environment()).state; }

std::optional<StateFile> StateFolder::read(std::string_view name) const {
  const Descriptor folder(open_folder(path_, false));
  if (folder.get() < 0) return std::nullopt;
  return read_at(folder.get(), name);
}

bool StateFolder::replace(std::string_view name, std::string_view text) const {
  const Descriptor folder(open_folder(path_, true));
  return folder.get() >= 0 && replace_at(folder.get(), name, text);
}

// False covers a skipped write as well as a failed one. The file is read only once the lock is
// held, so the merge starts from what the previous holder wrote.
bool StateFolder::record(const ClaudeReading& reading) const {
  const Descriptor folder(open_folder(path_, true));
  if (folder.get() < 0 || !lock_briefly(folder.get())) return false;
  const auto file = read_at(folder.get(), kClaudeReadingsFile);
  auto readings = file ? parse_claude_readings(file->text) : std::vector<ClaudeReading>();
  // After a reading at 100.0, one at 100.4 is skipped and one at 101.0 is written. One at 99.0 is
  // written as well: the clock was set back, and waiting for it to catch up could block records
  // for long.
  if (const auto* last = reading_for(readings, reading.config_dir);
      last && reading.read_at - last->read_at < kRecordInterval && reading.read_at >= last->read_at) {
    return false;
  }
  return replace_at(folder.get(), kClaudeReadingsFile, claude_readings_json(merged_readings(readings, reading)));
  // The lock goes with the folder's descriptor.
}

}  // namespace qs::status
