/*
 * Carries the preferences between the pages and the program through one JSON file. A page's text
 * is parsed, filtered to known names and kinds, and replaces the file whole. On the way back the
 * dashboard gets the object as it stands, while the program gets a struct with defaults for what
 * is absent or of the wrong kind. Both directions share the same small checks, and nothing is
 * cached: each call reads the file again.
 */
#include "program_preferences.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts_file.hpp"
#include "config.hpp"
#include "dashboard.hpp"

namespace qs {

namespace {

constexpr std::uintmax_t kLargestFile = 64 * 1024;
// read_program_preferences looks these names up one by one; a flag missing here is dropped on
// writing and so stays unsaid there.
constexpr const char* kFlags[] = {"launchAtLogin", "showInDock",    "notifySystem",
                                  "notifySound",   "notifyTrayColor", "warnRunOut"};
constexpr const char* kMotions[] = {"always", "attended", "never"};

std::optional<std::string> read_small(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The size is checked before the file is opened: 65536 bytes still pass, 65537 are refused
  // unread.
  if (error || size > kLargestFile || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) return std::nullopt;
  return text.str();
}

// Both ends count as inside, and the type test comes first because get<double> throws on a string
// or an object.
bool number_within(const Json& value, double low, double high) {
  return value.is_number() && value.get<double>() >= low && value.get<double>() <= high;
}

// {provider: [one or two window ids]}, the pairs of another shape left out.
Json rings_of(const Json& value) {
  Json rings = Json::object();
  if (!value.is_object()) return rings;
  for (const auto& [provider, ids] : value.items()) {
    // An empty list goes too, so a provider that is present has one or two ids: [] and ["a", "b",
    // "c"] both vanish.
    if (!ids.is_array() || ids.empty() || ids.size() > 2) continue;
    bool texts = true;
    for (const auto& id : ids) texts = texts && id.is_string();
    if (texts) rings[provider] = ids;
  }
  return rings;
}

std::optional<bool> flag_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  // A 1 or a "true" is no boolean and counts as unsaid, which leaves the default to the caller.
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace

std::string preferences_file_path(const std::string& accounts_path) {
  return (std::filesystem::path(accounts_path).parent_path() / "preferences.json").string();
}

Json preferences_file_object(const std::string& path) {
  const auto text = read_small(path);
  if (!text) return nullptr;
  // With exceptions off, broken text parses to a discarded value, which is no object and so comes
  // back as null.
  Json object = Json::parse(*text, nullptr, false);
  return object.is_object() ? object : Json(nullptr);
}

ProgramPreferences read_program_preferences(const std::string& path) {
  const Json object = preferences_file_object(path);
  ProgramPreferences read;
  if (!object.is_object()) return read;
  read.launch_at_login = flag_of(object, "launchAtLogin");
  read.show_in_taskbar = flag_of(object, "showInDock");
  read.notify_system = flag_of(object, "notifySystem").value_or(true);
  read.notify_sound = flag_of(object, "notifySound").value_or(false);
  read.tray_colour = flag_of(object, "notifyTrayColor").value_or(true);
  read.warn_run_out = flag_of(object, "warnRunOut").value_or(true);
  if (const auto threshold = object.find("alertThreshold");
      threshold != object.end() && number_within(*threshold, 0, 100)) {
    read.alert_threshold = threshold->get<double>();
  }
  if (const auto rings = object.find("rings"); rings != object.end()) {
    // The conversion cannot meet a wrong type, since rings_of has left only lists of texts.
    read.rings = rings_of(*rings).get<std::map<std::string, std::vector<std::string>>>();
  }
  return read;
}

std::optional<std::string> preferences_file_text(const Json& page) {
  if (!page.is_object()) return std::nullopt;
  Json kept = Json::object();
  for (const char* name : kFlags) {
    if (const auto flag = flag_of(page, name)) kept[name] = *flag;
  }
  if (const auto threshold = page.find("alertThreshold"); threshold != page.end() && number_within(*threshold, 0, 100)) {
    // Copied as the JSON number it was, so 20 stays 20 and does not become 20.0.
    kept["alertThreshold"] = *threshold;
  }
  if (const auto timer = page.find("alertTimerMin"); timer != page.end() && number_within(*timer, 0, 100000)) {
    // Kept for the pages to read back; read_program_preferences does not take it.
    kept["alertTimerMin"] = *timer;
  }
  if (const auto motion = page.find("motion"); motion != page.end() && motion->is_string()) {
    for (const char* known : kMotions) {
      if (*motion == known) kept["motion"] = known;
    }
  }
  if (const auto rings = page.find("rings"); rings != page.end()) kept["rings"] = rings_of(*rings);
  return kept.dump(2) + "\n";
}

namespace {

// As JSON text, like the accounts: the file is built from what the shell checked.
struct PreferencesArgs {
  std::string preferences;
  void read(ArgReader& in) { in.string("preferences", preferences, kRequired); }
};

}  // namespace

CommandTable preferences_commands(std::string path) {
  CommandTable commands = {
      command<PreferencesArgs>("write_preferences",
                               [path](App&, const PreferencesArgs& args) {
                                 // Text that does not parse arrives as a discarded value and is
                                 // refused below, before the file is touched.
                                 const auto text = preferences_file_text(Json::parse(args.preferences, nullptr, false));
                                 if (!text) return Reply::failure("preferences must be a JSON object");
                                 const auto written = replace_settings_file(path, *text);
                                 return written.ok ? Reply::success() : Reply::failure(written.error);
                               }),
      command<NoArgs>("read_preferences",
                      [path](App&, const NoArgs&) { return Reply::success(preferences_file_object(path)); }),
  };
  for (auto& command : commands) command.capability = &desktop_capability();
  return commands;
}

void apply_login_entry(const Autostart& autostart, const std::string& path) {
  const ProgramPreferences preferences = read_program_preferences(path);
  // Marked initial, as a page's call at start is: a build tree's writes no entry.
  if (preferences.launch_at_login) apply_autostart(autostart, *preferences.launch_at_login, true);
}

void apply_taskbar_preference(App& app, const std::string& path) {
  const ProgramPreferences preferences = read_program_preferences(path);
  Window* main = app.window(kDashboardLabel);
  // The hint is the reverse of the preference: showInDock true gives skip false. Unsaid, or with
  // no dashboard window, nothing is changed.
  if (preferences.show_in_taskbar && main) main->set_skip_taskbar(!*preferences.show_in_taskbar);
}

}  // namespace qs
