/*
 * Works out the three folders from environment values and writes them into a child's environment,
 * so that a program started with it is given the resolved paths and need not derive them again.
 */
#include "folders.hpp"

#include <string_view>

#include "contract.hpp"
#include "stream_key.hpp"
#include "unicode_text.hpp"

namespace qs {

namespace {

std::string folder(const std::optional<std::string>& xdg_home, const std::optional<std::string>& home,
                   std::string_view under_home) {
  // An XDG value counts only when it starts with a slash: `/x/cfg` is used as it is, while `cfg`,
  // an empty value or none falls back to HOME. With HOME unset as well, `.config` gives
  // `/.config`.
  const std::string base =
      xdg_home && xdg_home->starts_with('/') ? *xdg_home : home.value_or("") + "/" + std::string(under_home);
  return base + "/" + std::string(kFolderName);
}

}  // namespace

FolderEnvironment read_folder_environment() {
  return {environment_text("HOME"), environment_text("XDG_CONFIG_HOME"), environment_text("XDG_STATE_HOME"),
          environment_text("XDG_DATA_HOME")};
}

Folders resolve_folders(const FolderEnvironment& environment) {
  return {
      .config = folder(environment.xdg_config_home, environment.home, ".config"),
      .state = folder(environment.xdg_state_home, environment.home, ".local/state"),
#ifdef __APPLE__
      // The one place the macOS layout is told: there the server is installed under Application Support.
      .data = environment.home.value_or("") + "/Library/Application Support/" + std::string(kFolderName),
#else
      .data = folder(environment.xdg_data_home, environment.home, ".local/share"),
#endif
  };
}

std::vector<std::string> with_folders(const std::vector<std::string>& environment, const Folders& folders) {
  std::vector<std::string> entries = environment;
  for (const auto& [name, value] : {std::pair{kConfigDirVariable, &folders.config},
                                    std::pair{kStateDirVariable, &folders.state},
                                    std::pair{kDataDirVariable, &folders.data}}) {
    // These pointers borrow from `entries`, whose strings the assignment below replaces, so the
    // null-terminated array is built anew for each variable.
    std::vector<const char*> pointers;
    for (const auto& entry : entries) pointers.push_back(entry.c_str());
    pointers.push_back(nullptr);
    entries = environment_with(pointers.data(), name, *value);
  }
  return entries;
}

}  // namespace qs
